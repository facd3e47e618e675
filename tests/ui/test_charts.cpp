// The charts drawn on offscreen images: the pyramid's bars measured in pixels, the axes' ticks, and
// the chart files' formats and sizes.
#include "chartfiles.h"
#include "charts.h"

#include <QBuffer>
#include <QImage>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

// Draws the charts on offscreen images and checks what was painted. Draw runs a drawing function
// over a whole white image; the pyramid tests then ask PyramidLayout where the bars should be and
// measure them there with RunLength. Other tests only require that empty, tiny and long data can
// be drawn at several sizes. The last one renders the same drawing to PNG and SVG, decodes both
// and compares the PNG with Draw's image pixel by pixel.
QImage Draw(const QSize& size, const charts::TDraw& draw)
{
    QImage image(size, QImage::Format_RGB32);
    // A new QImage holds undefined pixels, so without the fill the colour checks and the image
    // comparison would depend on leftover memory.
    image.fill(Qt::white);
    QPainter painter(&image);
    draw(painter, QRectF(QPointF(0, 0), QSizeF(size)));
    return image;
}

// Pixels of the colour on row y, from x to the left (step -1) or right (step 1), up to the first
// pixel of another colour.
int RunLength(const QImage& image, int x, int y, int step, const QColor& color)
{
    int length = 0;
    // The bounds are tested before the pixel is read, so a run may reach the image's edge. A start
    // on another colour gives 0, which is how a missing bar is recognised.
    for (int at = x; at >= 0 && at < image.width() && image.pixelColor(at, y) == color; at += step)
        ++length;
    return length;
}

// Accepts 1, 2 or 5 times a power of ten: 50 / 10 leaves 5, while 25 / 10 leaves 2.5 and fails.
bool IsRound(double step)
{
    const double mantissa = step / std::pow(10.0, std::floor(std::log10(step) + 1e-9));
    return std::fabs(mantissa - 1) < 1e-9 || std::fabs(mantissa - 2) < 1e-9 || std::fabs(mantissa - 5) < 1e-9;
}

TEST(PyramidChart, BarsAreAsLongAsTheirCountsMenLeftWomenRight)
{
    charts::TPyramid pyramid;
    pyramid.Year = 12;
    // The counts are simple multiples of one another, so the bars can be compared by ratio as well
    // as with the layout's scale.
    pyramid.Men[10] = 120;
    pyramid.Men[20] = 60;
    pyramid.Men[30] = 30;
    pyramid.Women[10] = 40;
    pyramid.Women[50] = 80;
    pyramid.Total = 330;
    for (const QSize size : {charts::DefaultSize, QSize(1600, 1200), QSize(400, 300)}) {
        SCOPED_TRACE(std::to_string(size.width()) + " x " + std::to_string(size.height()));
        const QRectF area(QPointF(0, 0), QSizeF(size));
        const QImage image =
            Draw(size, [&](QPainter& p, const QRectF& a) { charts::DrawPyramid(p, a, pyramid); });
        const charts::TPyramidLayout layout = charts::PyramidLayout(area, pyramid);
        // The axis shows ages 0 to 100 even though the oldest person here is 50.
        EXPECT_EQ(layout.Ages, 101);
        EXPECT_TRUE(IsRound(layout.Persons.Step));
        EXPECT_GE(layout.Persons.High, 120);
        const int middle = static_cast<int>(std::round(layout.Middle));
        const auto rowY = [&](int age) {
            // Half a row down from its top, the sample stays away from the borders with
            // neighbouring ages, where colours could mix.
            return static_cast<int>(layout.RowTop(age) + layout.RowHeight() / 2);
        };
        const auto men = [&](int age) {
            // Men are measured leftwards from the pixel just before the middle and women
            // rightwards from the middle itself, so the two runs share no pixel.
            return RunLength(image, middle - 1, rowY(age), -1, charts::MenColor);
        };
        const auto women = [&](int age) {
            return RunLength(image, middle, rowY(age), 1, charts::WomenColor);
        };

        // Lengths in proportion to the counts, to a pixel, and the longest bar within the plot.
        EXPECT_NEAR(men(10), 120 * layout.PerPerson, 1.0);
        // Each end of a bar falls on a whole pixel, hence the tolerance of one.
        EXPECT_NEAR(men(10), 2 * men(20), 1.0);
        EXPECT_NEAR(men(20), 2 * men(30), 1.0);
        EXPECT_NEAR(men(10), 3 * women(10), 1.0);
        EXPECT_NEAR(women(50), 2 * women(10), 1.0);
        // Each sex has half of the plot, so the longest bar must fill more than half of its own
        // side without leaving it.
        EXPECT_GT(men(10), layout.Plot.width() / 4);
        EXPECT_LE(men(10), layout.Plot.width() / 2);
        // Nobody on the other side, nor at the ages left empty.
        EXPECT_EQ(women(20), 0);
        EXPECT_EQ(men(50), 0);
        EXPECT_EQ(men(40) + women(40), 0);
        // Only women are 50 years old, so their colour must not appear anywhere left of the middle
        // on that row. The next loop checks the mirror case for men on row 10, where both sides
        // have a bar.
        for (int x = 0; x < middle; ++x)
            ASSERT_NE(image.pixelColor(x, rowY(50)), charts::WomenColor) << x;
        for (int x = middle; x < image.width(); ++x)
            ASSERT_NE(image.pixelColor(x, rowY(10)), charts::MenColor) << x;
    }
}

TEST(PyramidChart, ReachesTheOldestPersonPastAHundred)
{
    charts::TPyramid pyramid;
    pyramid.Women[180] = 1;
    pyramid.Total = 1;
    const QRectF area(QPointF(0, 0), QSizeF(charts::DefaultSize));
    const charts::TPyramidLayout layout = charts::PyramidLayout(area, pyramid);
    // Ages count from 0, so a person of 180 needs 181 rows.
    EXPECT_EQ(layout.Ages, 181);
    const QImage image =
        Draw(charts::DefaultSize, [&](QPainter& p, const QRectF& a) { charts::DrawPyramid(p, a, pyramid); });
    const int y = static_cast<int>(layout.RowTop(180) + layout.RowHeight() / 2);
    // With so many rows each is only a few pixels high, yet a single person must still leave a
    // visible mark.
    EXPECT_GE(RunLength(image, static_cast<int>(std::round(layout.Middle)), y, 1, charts::WomenColor), 1);
    // The top row may overshoot the plot by half a pixel of rounding, no more.
    EXPECT_GE(layout.RowTop(180), layout.Plot.top() - 0.5);
}

// Charts of nothing, of one point and of a long series all draw, at any size.
TEST(Charts, DrawFromEmptyToLong)
{
    std::vector<charts::TPopulationPoint> long_;
    for (int year = 0; year < 5000; ++year)
        long_.push_back({double(year), year, 2 * year, 3 * year, year % 7, year % 5, year > 0});
    // No points and one point are the cases where a range of years has no length, which the axis
    // and the line must survive.
    const std::vector<std::vector<charts::TPopulationPoint>> serieses = {
        {}, {{3, 1, 2, 3, 0, 0, false}}, long_};
    for (const QSize size : {charts::DefaultSize, QSize(120, 90), QSize(2000, 400)}) {
        for (const auto& series : serieses) {
            const QImage image =
                Draw(size, [&](QPainter& p, const QRectF& a) { charts::DrawPopulation(p, a, series); });
            EXPECT_EQ(image.size(), size);
        }
        // A fan with no runs and no points comes first, then one of two runs over three years.
        charts::TFan fan;
        Draw(size, [&](QPainter& p, const QRectF& a) { charts::DrawFan(p, a, fan); });
        fan = charts::FanOf({{1, 2, 3}, {2, 3, 4}}, {1, 2, 3});
        Draw(size, [&](QPainter& p, const QRectF& a) { charts::DrawFan(p, a, fan); });
        Draw(size, [&](QPainter& p, const QRectF& a) { charts::DrawPyramid(p, a, charts::TPyramid()); });
    }
}

TEST(ChartFiles, PngDecodesAndSvgParsesAtTheChartsSize)
{
    charts::TPyramid pyramid;
    pyramid.Men[3] = 5;
    pyramid.Total = 5;
    // The lambda refers to pyramid without copying it, so pyramid must outlive the renderings
    // below. One drawing serves both formats and the direct comparison.
    const charts::TDraw draw = [&](QPainter& p, const QRectF& a) { charts::DrawPyramid(p, a, pyramid); };

    const std::string png =
        charts::RenderChart(charts::TChartFormat::Png, draw, charts::DefaultSize, "Пирамида");
    QImage decoded;
    ASSERT_TRUE(decoded.loadFromData(QByteArray::fromStdString(png), "PNG"));
    EXPECT_EQ(decoded.size(), charts::DefaultSize);
    // The decoder may choose another pixel format, so the image is converted to the one Draw uses
    // before comparing.
    EXPECT_EQ(decoded.convertToFormat(QImage::Format_RGB32),
              Draw(charts::DefaultSize, draw)); // the file holds what the painter drew

    const std::string svg =
        charts::RenderChart(charts::TChartFormat::Svg, draw, charts::DefaultSize, "Пирамида");
    QXmlStreamReader xml(QByteArray::fromStdString(svg));
    QString viewBox, title;
    bool russian = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QStringLiteral("svg"))
            viewBox = xml.attributes().value("viewBox").toString();
        // readElementText moves on to the closing tag, so the title's own text does not reach the
        // search for the axis caption below.
        if (xml.isStartElement() && xml.name() == QStringLiteral("title"))
            title = xml.readElementText();
        // Finding the caption as characters shows that the SVG keeps its text as text, in
        // Cyrillic, and not as outlines.
        if (xml.isCharacters() && xml.text().contains(QStringLiteral("Возраст")))
            russian = true;
    }
    // The loop also ends at a parse error, so reaching its end does not by itself prove the file
    // well formed.
    EXPECT_FALSE(xml.hasError()) << xml.errorString().toStdString();
    EXPECT_EQ(viewBox.toStdString(), "0 0 800 600");
    EXPECT_EQ(title.toStdString(), "Пирамида");
    EXPECT_TRUE(russian);
}

} // namespace
