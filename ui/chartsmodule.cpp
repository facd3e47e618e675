// The chart module's entry points: the charts of charts.h written by chartfiles.h, behind the
// table of chartsabi.h.
#include "chartfiles.h"
#include "chartsabi.h"

#include <QDir>
#include <QFileInfo>
#include <QStringList>

#include <exception>
#include <new>
#include <vector>

namespace {

int Render(int format, const charts::TChartStyle& style, const charts::TDraw& draw, const char* title,
           KoloniaChartsSink sink, void* context)
{
    const std::string bytes = charts::RenderChart(static_cast<charts::TChartFormat>(format), draw,
                                                  QSize(style.Width, style.Height), QString::fromUtf8(title));
    if (bytes.empty())
        return KOLONIA_CHARTS_WRITER_FAILED;
    return sink(context, bytes.data(), bytes.size()) == 0 ? KOLONIA_CHARTS_OK : KOLONIA_CHARTS_NO_MEMORY;
}

// Runs an entry point's work, turning what it throws into a status: no exception leaves the module.
template <typename F> int Guarded(F&& work) noexcept
{
    try {
        return work();
    } catch (const std::bad_alloc&) {
        return KOLONIA_CHARTS_NO_MEMORY;
    } catch (const std::exception&) {
        return KOLONIA_CHARTS_WRITER_FAILED;
    }
}

int OpenApplication(const charts::TChartStyle* style, void** application);

// The module's own file, as the entry was told it.
QString moduleFile;

// Where the translations are: the program's places, then beside this module and where an install
// puts them from the module's folder, for a program that loaded the module from elsewhere (the
// Python interpreter, whose folder holds none).
QStringList TranslationFolders()
{
    QStringList folders = charts::TranslationFolders();
    if (!moduleFile.isEmpty()) {
        const QDir module = QFileInfo(QFileInfo(moduleFile).canonicalFilePath()).dir();
        folders << module.path()
                << QDir::cleanPath(module.filePath(QStringLiteral(KOLONIA_TRANSLATIONS_FROM_CHARTS)));
    }
    return folders;
}

int OpenApplication(const charts::TChartStyle* style, void** application)
{
    return Guarded([&] {
        auto made = std::make_unique<charts::TOffscreenApplication>();
        made->Ensure();
        // The translation is the application's, and is installed by the thread that made it; an
        // application the process had already speaks the language it was given.
        if (made->Made())
            charts::InstallTranslation(style->Language, TranslationFolders());
        *application = made.release();
        return KOLONIA_CHARTS_OK;
    });
}

void CloseApplication(void* application)
{
    delete static_cast<charts::TOffscreenApplication*>(application);
}

int Pyramid(int format, const charts::TChartStyle* style, const charts::TPyramid* pyramid, const char* title,
            KoloniaChartsSink sink, void* context)
{
    return Guarded([&] {
        return Render(
            format, *style,
            [&](QPainter& painter, const QRectF& area) {
                charts::DrawPyramid(painter, area, *pyramid, style->FontPoints);
            },
            title, sink, context);
    });
}

int Population(int format, const charts::TChartStyle* style, const charts::TPopulationPoint* points,
               size_t count, const char* title, KoloniaChartsSink sink, void* context)
{
    return Guarded([&] {
        const std::vector<charts::TPopulationPoint> series(points, points + count);
        return Render(
            format, *style,
            [&](QPainter& painter, const QRectF& area) {
                charts::DrawPopulation(painter, area, series, style->FontPoints);
            },
            title, sink, context);
    });
}

int Fan(int format, const charts::TChartStyle* style, size_t runs, const charts::TFanPoint* points,
        size_t count, const char* title, KoloniaChartsSink sink, void* context)
{
    return Guarded([&] {
        charts::TFan fan;
        fan.Runs = runs;
        fan.Points.assign(points, points + count);
        return Render(
            format, *style,
            [&](QPainter& painter, const QRectF& area) {
                charts::DrawFan(painter, area, fan, style->FontPoints);
            },
            title, sink, context);
    });
}

constexpr KoloniaChartsApi Table{
    KOLONIA_CHARTS_ABI,
    sizeof(KoloniaChartsApi),
    sizeof(charts::TPyramid),
    sizeof(charts::TPopulationPoint),
    sizeof(charts::TFanPoint),
    sizeof(charts::TChartStyle),
    OpenApplication,
    CloseApplication,
    Pyramid,
    Population,
    Fan,
};

} // namespace

extern "C" const KoloniaChartsApi* kolonia_charts_api(const char* file)
{
    moduleFile = file != nullptr ? QString::fromLocal8Bit(file) : QString();
    return &Table;
}
