/*
 * Carries charts and the clock's picture between Qt and the rest of the program. RenderChart runs
 * one drawing function on either a raster image or an SVG generator and returns the bytes from
 * memory. The texts drawn depend on the translator installed in the application, and
 * TOffscreenApplication supplies such an application where there is none, so Ensure has to come
 * before a chart is rendered there.
 */
#include "chartfiles.h"

#include <QBuffer>
#include <QByteArray>
#include <QDir>
#include <QGuiApplication>
#include <QStringList>
#include <QSvgGenerator>
#include <QTranslator>

#include <cstdio>

namespace charts {

namespace {

std::string BytesOf(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

std::string PngOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!image.save(&buffer, "PNG"))
        return {};
    return BytesOf(bytes);
}

} // namespace

std::string RenderChart(TChartFormat format, const TDraw& draw, QSize size, const QString& title)
{
    const QRectF area(QPointF(0, 0), QSizeF(size));
    if (format == TChartFormat::Png) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        draw(painter, area);
        // The painter has to let go of the image before it is encoded.
        painter.end();
        return PngOf(image);
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(size);
    generator.setResolution(96); // so that the file's size in mm is the size in CSS pixels
    generator.setViewBox(area);
    generator.setTitle(title);
    QPainter painter(&generator);
    draw(painter, area);
    // The generator writes its document when painting ends, so bytes is complete only after this
    // call.
    painter.end();
    return BytesOf(bytes);
}

QStringList TranslationFolders()
{
    const QDir program(QCoreApplication::applicationDirPath());
    return {program.path(),
            QDir::cleanPath(program.filePath(QStringLiteral(KOLONIA_TRANSLATIONS_FROM_PROGRAM)))};
}

bool InstallTranslation(language::TLanguage language, const QStringList& folders)
{
    QCoreApplication* application = QCoreApplication::instance();
    // With no application there is nothing to install into, and the texts stay in Russian, which
    // is a success only if Russian was asked for.
    if (application == nullptr)
        return language == language::TLanguage::Russian;
    // The object name is how a later call finds the translator installed by this one.
    const QString name = QStringLiteral("kolonia-translation");
    delete application->findChild<QTranslator*>(name, Qt::FindDirectChildrenOnly); // removes it too
    if (language == language::TLanguage::Russian)
        return true;
    const QLocale locale(QString::fromLatin1(language::NameOf(language)));
    // Owned here until a folder yields the file, then by the application. If none does, it is
    // freed, and as the earlier translator is already gone the texts are Russian again.
    auto translator = std::make_unique<QTranslator>();
    for (const QString& folder : folders) {
        if (translator->load(locale, QStringLiteral("kolonia"), QStringLiteral("_"), folder)) {
            translator->setObjectName(name);
            translator->setParent(application);
            QCoreApplication::installTranslator(translator.release());
            return true;
        }
    }
    return false;
}

QImage ImageOf(const TCanvas& canvas)
{
    // The surface holds 0xRRGGBB; the image wants the alpha byte set as well.
    QImage image(canvas.Width(), canvas.Height(), QImage::Format_RGB32);
    const std::vector<uint32_t>& pixels = canvas.Pixels();
    for (int y = 0; y < canvas.Height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        // The canvas rows follow each other without padding, while the image's rows are reached
        // through scanLine, which allows for its own row length.
        const uint32_t* row = pixels.data() + static_cast<size_t>(y) * canvas.Width();
        for (int x = 0; x < canvas.Width(); ++x)
            line[x] = 0xFF000000u | row[x];
    }
    return image;
}

TOffscreenApplication::TOffscreenApplication()
{
    // Qt keeps using argc and argv after construction, so the strings are static and the array and
    // count are members.
    static char name[] = "kolonia-batch", option[] = "-platform", platform[] = "offscreen";
    argv_[0] = name;
    argv_[1] = option;
    argv_[2] = platform;
    argv_[3] = nullptr;
}

// Defined here because the header only declares QGuiApplication, and unique_ptr needs the complete
// type to delete it.
TOffscreenApplication::~TOffscreenApplication() = default;

void TOffscreenApplication::Ensure()
{
    if (application_ || QCoreApplication::instance() != nullptr)
        return;
    // Qt's notes about its environment (no XDG_RUNTIME_DIR, say) are no business of a program
    // whose standard error carries its own messages; only its fatal errors get through.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (type == QtFatalMsg)
            fprintf(stderr, "%s\n", qPrintable(message));
    });
    application_ = std::make_unique<QGuiApplication>(argc_, argv_);
}

} // namespace charts
