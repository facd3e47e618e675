/*
 * Draws the age pyramid, the population by year and the fan of many runs onto a QPainter, whatever
 * device is behind it. Each drawing saves the painter, fills the area white, derives its fonts and
 * line height from the area or from fontPoints, takes round axes from RoundAxis and lays the plot
 * out in line heights. Grid lines come first, then the data, then the frame and the legend, so
 * that later parts lie on top. The title is drawn before the other texts because it leaves the
 * label font set for them.
 */
#include "charts.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QLocale>
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>
#include <cmath>

namespace charts {

namespace {

const QColor Ink{0x20, 0x20, 0x20};
const QColor Grid{0xDD, 0xDD, 0xDD};
const QColor MenLine{0x2C, 0x5A, 0x8C};
const QColor WomenLine{0xC8, 0x69, 0x1C}; // darker than the bars, so that a thin line still shows
const QColor BirthLine{0x2E, 0x7D, 0x32};
const QColor DeathLine{0x9E, 0x1B, 0x1B};
const QColor OuterBand{0xCF, 0xDB, 0xE8};
const QColor InnerBand{0x86, 0xA3, 0xC4};
const QColor Median{0x0B, 0x25, 0x45};

// Texts and lines grow with the area, from their sizes at 800 x 600.
double ScaleOf(const QRectF& area)
{
    // The smaller ratio decides, so texts fit the tighter side: 1600 x 600 gives 1, and 400 x 300
    // gives 0.5. The floor of 0.25 keeps a tiny or empty area from scaling everything to nothing.
    return std::max(0.25, std::min(area.width() / DefaultSize.width(), area.height() / DefaultSize.height()));
}

QFont FontOf(double pixels, bool bold = false)
{
    QFont font;
    font.setFamilies({QStringLiteral("DejaVu Sans"), QStringLiteral("Liberation Sans")});
    // Qt accepts only pixel sizes above zero, and below 6 nothing could be read. At scale 0.25 a
    // label of 14 would come to 4 pixels and is raised to 6.
    font.setPixelSize(std::max(6, static_cast<int>(std::lround(pixels))));
    font.setBold(bold);
    return font;
}

// A round number as the texts' readers write it: in Russian groups of three digits parted by
// blanks and a decimal comma, in English by commas and a decimal point.
QString Number(double value)
{
    const QLocale locale = TextLocale();
    // Whole values are printed as integers, because six significant digits would turn 1234567 into
    // 1.23457e+06. The limit of 1e15 keeps the conversion to qlonglong in range.
    if (value == std::floor(value) && std::fabs(value) < 1e15)
        return locale.toString(static_cast<qlonglong>(value));
    return locale.toString(value, 'g', 6);
}

// Looks the text up in the "charts" context and returns it unchanged when no translator knows it.
// Callers wrap their literals in QT_TRANSLATE_NOOP with the same context, which is what lets the
// translation tools find them.
QString Text(const char* source)
{
    return QCoreApplication::translate("charts", source);
}

QPen LinePen(const QColor& color, double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(color, width, style, Qt::FlatCap, Qt::RoundJoin);
    return pen;
}

// A text's size in pixels, for one of `pixels` at 800 x 600: in proportion to the area, or as
// much larger than labels of fontPoints (at 96 pixels an inch) as it is than 14 pixels.
double TextPixels(double pixels, double scale, int fontPoints)
{
    // With fontPoints = 12 a label gets 16 pixels and a title, nominally 18, about 20.6, whatever
    // the size of the area.
    return fontPoints > 0 ? fontPoints * 96.0 / 72.0 * pixels / 14 : pixels * scale;
}

// The texts of a chart: one scale, one font for labels, a bold one for the title.
struct TText {
    // The order of these fields matters: members are initialized in the order of declaration,
    // Label and Title read Scale, and LineHeight reads Label. LineHeight is then the unit for
    // nearly all distances in the charts, so layouts grow with the font.
    double Scale;
    QFont Label;
    QFont Title;
    double LineHeight;

    TText(const QRectF& area, int fontPoints)
        : Scale(ScaleOf(area)), Label(FontOf(TextPixels(14, Scale, fontPoints))),
          Title(FontOf(TextPixels(18, Scale, fontPoints), true)), LineHeight(QFontMetricsF(Label).height())
    {
    }
    double Width(const QString& text) const { return QFontMetricsF(Label).horizontalAdvance(text); }
};

void DrawTitle(QPainter& painter, const QRectF& area, const TText& text, const QString& title)
{
    painter.setFont(text.Title);
    painter.setPen(Ink);
    painter.drawText(QRectF(area.left(), area.top(), area.width(), 2 * text.LineHeight),
                     Qt::AlignHCenter | Qt::AlignVCenter, title);
    // The legends and axes set no font of their own and rely on this one being left behind.
    painter.setFont(text.Label);
}

struct TLegendEntry {
    QString Text;
    QPen Pen;               // a line sample, when Fill is not valid
    QColor Fill = QColor(); // a box sample
};

// A row of samples and their texts from (left, y), y being the row's middle.
void DrawLegend(QPainter& painter, double left, double y, const TText& text,
                const std::vector<TLegendEntry>& entries)
{
    const double sample = 2.2 * text.LineHeight;
    double x = left;
    for (const TLegendEntry& entry : entries) {
        if (entry.Fill.isValid()) {
            painter.setPen(QPen(Ink, std::max(1.0, text.Scale)));
            painter.setBrush(entry.Fill);
            painter.drawRect(QRectF(x, y - 0.35 * text.LineHeight, sample, 0.7 * text.LineHeight));
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.setPen(entry.Pen);
            painter.drawLine(QPointF(x, y), QPointF(x + sample, y));
        }
        // A sample of 2.2 and this gap of 0.4 make 2.6 line heights before the text. DrawPyramid
        // counts on that sum when it places the men's legend.
        x += sample + 0.4 * text.LineHeight;
        painter.setPen(Ink);
        const double width = text.Width(entry.Text);
        // Two spare pixels keep a rounded width from being narrower than the text.
        painter.drawText(QRectF(x, y - text.LineHeight / 2, width + 2, text.LineHeight),
                         Qt::AlignLeft | Qt::AlignVCenter, entry.Text);
        x += width + 1.5 * text.LineHeight;
    }
}

// A value axis on the left of plot: grid lines and labels at its ticks, its caption above it.
void DrawValueAxis(QPainter& painter, const QRectF& area, const QRectF& plot, const TText& text,
                   const TAxis& axis, const QString& caption)
{
    // Painter coordinates grow downwards, so values are taken off the bottom. On an axis from 0 to
    // 500 and a plot 300 high, 200 lies 120 above the bottom. High must differ from Low, which
    // RoundAxis sees to by widening empty ranges.
    const auto yOf = [&](double v) {
        return plot.bottom() - (v - axis.Low) / (axis.High - axis.Low) * plot.height();
    };
    for (const double tick : axis.Ticks) {
        const double y = yOf(tick);
        painter.setPen(QPen(Grid, std::max(1.0, text.Scale)));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(Ink);
        painter.drawText(QRectF(area.left(), y - text.LineHeight / 2,
                                plot.left() - area.left() - 0.4 * text.LineHeight, text.LineHeight),
                         Qt::AlignRight | Qt::AlignVCenter, Number(tick));
    }
    painter.setPen(Ink);
    painter.drawText(QRectF(plot.left(), plot.top() - 1.2 * text.LineHeight, plot.width(), text.LineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, caption);
}

// A time axis under plot: ticks and labels at round years, its caption at the right end.
void DrawYearAxis(QPainter& painter, const QRectF& plot, const TText& text, const TAxis& axis)
{
    const auto xOf = [&](double v) {
        return plot.left() + (v - axis.Low) / (axis.High - axis.Low) * plot.width();
    };
    painter.setPen(Ink);
    for (const double tick : axis.Ticks) {
        const double x = xOf(tick);
        painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 0.3 * text.LineHeight));
        // A box eight line heights wide, centred on the tick, centres the label without measuring
        // it.
        painter.drawText(QRectF(x - 4 * text.LineHeight, plot.bottom() + 0.3 * text.LineHeight,
                                8 * text.LineHeight, text.LineHeight),
                         Qt::AlignHCenter | Qt::AlignTop, Number(tick));
    }
    painter.drawText(
        QRectF(plot.left(), plot.bottom() + 1.3 * text.LineHeight, plot.width(), text.LineHeight),
        Qt::AlignRight | Qt::AlignTop, Text(QT_TRANSLATE_NOOP("charts", "Год")));
}

// Called after the data, so that bars and lines do not cover the border. The brush is cleared
// because drawRect would otherwise fill the plot and hide what is in it.
void DrawFrame(QPainter& painter, const QRectF& plot, const TText& text)
{
    painter.setPen(QPen(Ink, std::max(1.0, text.Scale)));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(plot);
}

// The widest label a value axis gets, for the room left of its plot.
double AxisLabelWidth(const TText& text, const TAxis& axis)
{
    double widest = 0;
    for (const double tick : axis.Ticks)
        widest = std::max(widest, text.Width(Number(tick)));
    // DrawValueAxis uses 0.4 line heights of this as the gap between labels and plot; the rest
    // keeps the widest label off the edge of the area.
    return widest + 0.8 * text.LineHeight;
}

// About eight steps of whole years, not expanded, so the data spans the full width. Years 0 to 100
// get ticks every 20. A single year 7 becomes an axis from 7 to 8, which keeps the divisions by
// High - Low valid.
TAxis YearAxis(double first, double last)
{
    return RoundAxis(first, std::max(last, first + 1), 8, 1, false);
}

} // namespace

QLocale TextLocale()
{
    // The translation names the locale its numbers are written in.
    //: The locale whose digit groups and decimal sign the charts' and the overview's numbers use
    return QLocale(Text(QT_TRANSLATE_NOOP("charts", "ru_RU")));
}

// Works out the geometry without painting. DrawPyramid calls it with its own area and fontPoints,
// so anyone relating positions to ages or persons must pass the same values to get a matching
// layout.
TPyramidLayout PyramidLayout(const QRectF& area, const TPyramid& pyramid, int fontPoints)
{
    const TText text(area, fontPoints);
    TPyramidLayout layout;
    int oldest = 0;
    int32_t most = 0;
    for (int age = 0; age < 256; ++age) {
        const auto at = static_cast<size_t>(age);
        if (pyramid.Men[at] > 0 || pyramid.Women[at] > 0)
            oldest = age;
        most = std::max({most, pyramid.Men[at], pyramid.Women[at]});
    }
    // Ages 0 to 100 have rows even when nobody is that old; an oldest age of 120 gives 121 rows,
    // and 256 is the most the bins allow.
    layout.Ages = std::max(101, oldest + 1);
    // Both halves share one scale, set by the largest single bin of either sex. At least 1 is
    // passed, so an empty colony still gets an axis. A largest bin of 430 gives steps of 200 and
    // an end at 600.
    layout.Persons = RoundAxis(0, std::max(most, 1), 4, 1, true);

    // Ages have at most three digits, so the width of "100" stands for every label.
    const double left = area.left() + text.Width(QStringLiteral("100")) + 1.2 * text.LineHeight;
    const double right = area.right() - 1.2 * text.LineHeight;
    // The title takes 2 line heights, the legend is centred at 2.6, and the caption starts 1.3
    // above the plot, so the three do not overlap.
    const double top = area.top() + 2 * text.LineHeight + 2.6 * text.LineHeight; // title, legend, caption
    const double bottom = area.bottom() - 2.8 * text.LineHeight;                 // tick labels, caption
    layout.Plot = QRectF(QPointF(left, top), QPointF(right, bottom));
    layout.Middle = layout.Plot.center().x();
    // Each half has half the width: 600 pixels and an axis end of 600 give 0.5 pixels a person.
    layout.PerPerson = layout.Plot.width() / 2 / layout.Persons.High;
    return layout;
}

void DrawPyramid(QPainter& painter, const QRectF& area, const TPyramid& pyramid, int fontPoints)
{
    // The painter belongs to the caller, so pen, brush, font and hints are put back by the restore
    // at the end.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false); // bars on whole pixels stay crisp
    painter.fillRect(area, Qt::white);
    const TText text(area, fontPoints);
    const TPyramidLayout layout = PyramidLayout(area, pyramid, fontPoints);
    const QRectF& plot = layout.Plot;

    int32_t men = 0, women = 0;
    for (size_t age = 0; age < 256; ++age) {
        men += pyramid.Men[age];
        women += pyramid.Women[age];
    }
    DrawTitle(painter, area, text,
              Text(QT_TRANSLATE_NOOP("charts", "Возрастная пирамида: год %1, всего %2"))
                  .arg(Number(pyramid.Year), Number(pyramid.Total)));

    // The persons axis: the same round ticks to either side of the middle.
    for (const double tick : layout.Persons.Ticks) {
        for (const int side : {-1, 1}) {
            const double x = layout.Middle + side * tick * layout.PerPerson;
            painter.setPen(QPen(Grid, std::max(1.0, text.Scale)));
            painter.drawLine(QPointF(x, plot.top()), QPointF(x, plot.bottom()));
            painter.setPen(Ink);
            painter.drawLine(QPointF(x, plot.bottom()), QPointF(x, plot.bottom() + 0.3 * text.LineHeight));
            painter.drawText(QRectF(x - 4 * text.LineHeight, plot.bottom() + 0.3 * text.LineHeight,
                                    8 * text.LineHeight, text.LineHeight),
                             Qt::AlignHCenter | Qt::AlignTop, Number(tick));
            // At zero both sides fall on the middle, so the second pass would only draw the same
            // label over itself.
            if (tick == 0)
                break;
        }
    }
    painter.drawText(
        QRectF(plot.left(), plot.bottom() + 1.4 * text.LineHeight, plot.width(), text.LineHeight),
        Qt::AlignHCenter | Qt::AlignTop, Text(QT_TRANSLATE_NOOP("charts", "Человек")));

    // The middle line, under the bars, which meet at it.
    painter.setPen(QPen(Ink, std::max(1.0, text.Scale)));
    painter.drawLine(QPointF(layout.Middle, plot.top()), QPointF(layout.Middle, plot.bottom()));

    // One bar per age; a sliver of white between rows once they are tall enough to spare it.
    const double rowHeight = layout.RowHeight();
    // A row of 10 pixels gives up 1; one of 6 still gives up none, as 0.9 is floored to 0.
    const double gap = rowHeight >= 4 ? std::floor(rowHeight * 0.15) : 0.0;
    painter.setPen(Qt::NoPen);
    // Ages sets the number of rows, while the second bound keeps the index inside the 256 bins.
    for (int age = 0; age < layout.Ages && age < 256; ++age) {
        const auto at = static_cast<size_t>(age);
        const double top = std::round(layout.RowTop(age));
        // The height is the difference of two rounded edges rather than a rounded height, so
        // adjoining rows meet without seams. A row from 10.4 to 14.8 is painted from 10 to 15. The
        // minimum of 1 keeps bars visible when there are more rows than pixels.
        const double height = std::max(1.0, std::round(layout.RowTop(age) + rowHeight) - top - gap);
        // A bar below half a pixel rounds to 0 and is not drawn: 2 persons at 0.2 pixels each
        // leave no mark.
        const double menLength = std::round(pyramid.Men[at] * layout.PerPerson);
        const double womenLength = std::round(pyramid.Women[at] * layout.PerPerson);
        // Both bars start from the same rounded column, so no gap or overlap appears between the
        // halves.
        const double middle = std::round(layout.Middle);
        if (menLength > 0)
            painter.fillRect(QRectF(middle - menLength, top, menLength, height), MenColor);
        if (womenLength > 0)
            painter.fillRect(QRectF(middle, top, womenLength, height), WomenColor);
    }

    // The age axis on the left, every ten years.
    painter.setPen(Ink);
    for (int age = 0; age < layout.Ages; age += 10) {
        // The tick points at the middle of the row, not at its upper edge.
        const double y = layout.RowTop(age) + rowHeight / 2;
        painter.drawLine(QPointF(plot.left() - 0.3 * text.LineHeight, y), QPointF(plot.left(), y));
        painter.drawText(QRectF(area.left(), y - text.LineHeight / 2,
                                plot.left() - area.left() - 0.4 * text.LineHeight, text.LineHeight),
                         Qt::AlignRight | Qt::AlignVCenter, QString::number(age));
    }
    painter.drawText(QRectF(area.left() + 0.5 * text.LineHeight, plot.top() - 1.3 * text.LineHeight,
                            plot.width(), text.LineHeight),
                     Qt::AlignLeft | Qt::AlignVCenter, Text(QT_TRANSLATE_NOOP("charts", "Возраст")));
    DrawFrame(painter, plot, text);

    // The legend over the two halves, each with its count.
    const double legendY = area.top() + 2.6 * text.LineHeight;
    const QString menText = Text(QT_TRANSLATE_NOOP("charts", "Мужчины: %1")).arg(Number(men));
    const QString womenText = Text(QT_TRANSLATE_NOOP("charts", "Женщины: %1")).arg(Number(women));
    // The width DrawLegend will use for sample, gap and text. The men's entry starts this far,
    // plus 2 line heights, to the left of the middle, as DrawLegend can only draw rightwards from
    // a given start.
    const double womenWidth = 2.6 * text.LineHeight + text.Width(womenText);
    DrawLegend(painter, layout.Middle - womenWidth - 2 * text.LineHeight, legendY, text,
               {{menText, QPen(), MenColor}});
    DrawLegend(painter, layout.Middle + 2 * text.LineHeight, legendY, text,
               {{womenText, QPen(), WomenColor}});
    painter.restore();
}

// Two panels share one year axis: the numbers of persons above, births and deaths per step below.
// With no points the axes fall back to years 0 to 1 and the frames and legends are still drawn.
void DrawPopulation(QPainter& painter, const QRectF& area, const std::vector<TPopulationPoint>& points,
                    int fontPoints)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(area, Qt::white);
    const TText text(area, fontPoints);
    DrawTitle(painter, area, text, Text(QT_TRANSLATE_NOOP("charts", "Население по годам")));

    double first = points.empty() ? 0 : points.front().Year;
    double last = points.empty() ? 1 : points.back().Year;
    int32_t most = 1;
    int64_t mostEvents = 1;
    for (const TPopulationPoint& point : points) {
        most = std::max({most, point.Men, point.Women, point.Total});
        // Only stepped points carry counts of births and deaths, so the others must not influence
        // the lower scale.
        if (point.Stepped)
            mostEvents = std::max({mostEvents, point.Births, point.Deaths});
        first = std::min(first, point.Year);
        last = std::max(last, point.Year);
    }
    const TAxis years = YearAxis(first, last);
    const TAxis persons = RoundAxis(0, most, 5, 1, true);
    const TAxis events = RoundAxis(0, static_cast<double>(mostEvents), 3, 1, true);

    // Both plots start at the same left edge, wide enough for the longer labels of the two, so
    // that a year lies at the same x in each.
    const double left = area.left() + std::max(AxisLabelWidth(text, persons), AxisLabelWidth(text, events));
    const double right = area.right() - 1.5 * text.LineHeight;
    const double top = area.top() + 2 * text.LineHeight + 2.6 * text.LineHeight;
    const double bottom = area.bottom() - 2.6 * text.LineHeight;
    // The lower legend is centred 1.4 line heights into this gap and the caption fills 2.6 to 3.6,
    // which leaves both clear of each other and of the plots.
    const double gap = 3.8 * text.LineHeight; // legend and caption of the lower panel
    // The upper panel gets 62 % of what remains. In an area 600 high with a line height of 16, 424
    // pixels are shared out as about 263 and 161.
    const double upperHeight = (bottom - top - gap) * 0.62;
    const QRectF upper(QPointF(left, top), QPointF(right, top + upperHeight));
    const QRectF lower(QPointF(left, upper.bottom() + gap), QPointF(right, bottom));

    // Uses the upper plot but serves the lower one too, since their left and right edges are
    // equal.
    const auto xOf = [&](double year) {
        return upper.left() + (year - years.Low) / (years.High - years.Low) * upper.width();
    };
    // Divides by High alone, which is right only because both axes start at 0. An axis with
    // another Low would need it subtracted, as in DrawValueAxis.
    const auto line = [&](const QRectF& plot, const TAxis& axis, auto value, bool steppedOnly) {
        QPolygonF polygon;
        for (const TPopulationPoint& point : points)
            if (!steppedOnly || point.Stepped)
                polygon << QPointF(xOf(point.Year), plot.bottom() - static_cast<double>(value(point)) /
                                                                        axis.High * plot.height());
        return polygon;
    };
    const auto drawLine = [&](const QPolygonF& polygon, const QPen& pen) {
        painter.setPen(pen);
        // A polyline of one point has no segment to draw, so a series with a single point is shown
        // as a dot.
        if (polygon.size() == 1) {
            painter.setBrush(pen.color());
            painter.drawEllipse(polygon.front(), 2.5 * text.Scale, 2.5 * text.Scale);
            painter.setBrush(Qt::NoBrush);
        } else {
            painter.drawPolyline(polygon);
        }
    };

    DrawValueAxis(painter, area, upper, text, persons, Text(QT_TRANSLATE_NOOP("charts", "Человек")));
    DrawValueAxis(painter, area, lower, text, events, Text(QT_TRANSLATE_NOOP("charts", "За шаг")));
    for (const QRectF& plot : {upper, lower}) {
        painter.setPen(QPen(Grid, std::max(1.0, text.Scale)));
        for (const double tick : years.Ticks)
            painter.drawLine(QPointF(xOf(tick), plot.top()), QPointF(xOf(tick), plot.bottom()));
    }
    const double width = 2 * text.Scale;
    const QPen menPen = LinePen(MenLine, width);
    const QPen womenPen = LinePen(WomenLine, width, Qt::DashLine);
    const QPen totalPen = LinePen(Ink, 1.6 * width);
    const QPen birthPen = LinePen(BirthLine, width);
    const QPen deathPen = LinePen(DeathLine, width, Qt::DashLine);
    // The clip is widened by one line width, so a curve running along the edge of the plot keeps
    // its full thickness; even the total's pen reaches out only 0.8 of that width.
    painter.setClipRect(upper.adjusted(-width, -width, width, width));
    // The total is drawn first and is the thickest, so the lines for men and women stay visible
    // where they meet it.
    drawLine(line(
                 upper, persons, [](const TPopulationPoint& p) { return p.Total; }, false),
             totalPen);
    drawLine(line(
                 upper, persons, [](const TPopulationPoint& p) { return p.Men; }, false),
             menPen);
    drawLine(line(
                 upper, persons, [](const TPopulationPoint& p) { return p.Women; }, false),
             womenPen);
    painter.setClipRect(lower.adjusted(-width, -width, width, width));
    drawLine(line(
                 lower, events, [](const TPopulationPoint& p) { return p.Births; }, true),
             birthPen);
    drawLine(line(
                 lower, events, [](const TPopulationPoint& p) { return p.Deaths; }, true),
             deathPen);
    // The year labels and legends lie outside the plots and would be cut off if the clip stayed
    // on.
    painter.setClipping(false);
    DrawFrame(painter, upper, text);
    DrawFrame(painter, lower, text);
    DrawYearAxis(painter, lower, text, years);

    DrawLegend(painter, upper.left(), area.top() + 2.6 * text.LineHeight, text,
               {{Text(QT_TRANSLATE_NOOP("charts", "Мужчины")), menPen},
                {Text(QT_TRANSLATE_NOOP("charts", "Женщины")), womenPen},
                {Text(QT_TRANSLATE_NOOP("charts", "Всего")), totalPen}});
    DrawLegend(painter, lower.left(), upper.bottom() + 1.4 * text.LineHeight, text,
               {{Text(QT_TRANSLATE_NOOP("charts", "Рождения")), birthPen},
                {Text(QT_TRANSLATE_NOOP("charts", "Смерти")), deathPen}});
    painter.restore();
}

// Shows the spread of many runs as two nested bands around the median. An empty fan still gives
// title, axes and legend, over years 0 to 1.
void DrawFan(QPainter& painter, const QRectF& area, const TFan& fan, int fontPoints)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.fillRect(area, Qt::white);
    const TText text(area, fontPoints);
    DrawTitle(painter, area, text,
              Text(QT_TRANSLATE_NOOP("charts", "Всего по годам, прогонов: %1"))
                  .arg(Number(static_cast<double>(fan.Runs))));

    double first = fan.Points.empty() ? 0 : fan.Points.front().Year;
    double last = fan.Points.empty() ? 1 : fan.Points.back().Year;
    double most = 1;
    for (const TFanPoint& point : fan.Points) {
        // P95 is the highest quantile drawn, so it alone sets the top of the axis; single runs
        // above it do not count.
        most = std::max(most, point.P95);
        first = std::min(first, point.Year);
        last = std::max(last, point.Year);
    }
    const TAxis years = YearAxis(first, last);
    const TAxis persons = RoundAxis(0, most, 5, 1, true);
    const double left = area.left() + AxisLabelWidth(text, persons);
    const QRectF plot(QPointF(left, area.top() + 4.6 * text.LineHeight),
                      QPointF(area.right() - 1.5 * text.LineHeight, area.bottom() - 2.6 * text.LineHeight));
    const auto pointOf = [&](double year, double value) {
        return QPointF(plot.left() + (year - years.Low) / (years.High - years.Low) * plot.width(),
                       plot.bottom() - value / persons.High * plot.height());
    };
    // Builds a closed outline by going forward along the upper quantile and back along the lower
    // one. For two years the corners are high 1, high 2, low 2, low 1; without the reversal the
    // polygon would cross itself.
    const auto band = [&](double TFanPoint::*low, double TFanPoint::*high) {
        QPolygonF polygon;
        for (const TFanPoint& point : fan.Points)
            polygon << pointOf(point.Year, point.*high);
        for (auto at = fan.Points.rbegin(); at != fan.Points.rend(); ++at)
            polygon << pointOf(at->Year, (*at).*low);
        return polygon;
    };

    DrawValueAxis(painter, area, plot, text, persons, Text(QT_TRANSLATE_NOOP("charts", "Человек")));
    painter.setPen(QPen(Grid, std::max(1.0, text.Scale)));
    for (const double tick : years.Ticks)
        painter.drawLine(pointOf(tick, 0), QPointF(pointOf(tick, 0).x(), plot.top()));
    painter.setClipRect(plot);
    // Without a pen the bands get no outline, which would look like further curves.
    painter.setPen(Qt::NoPen);
    painter.setBrush(OuterBand);
    // The wide band has to come before the narrow one, which is opaque and lies inside it, and the
    // median comes last.
    painter.drawPolygon(band(&TFanPoint::P5, &TFanPoint::P95));
    painter.setBrush(InnerBand);
    painter.drawPolygon(band(&TFanPoint::P25, &TFanPoint::P75));
    painter.setBrush(Qt::NoBrush);
    QPolygonF median;
    for (const TFanPoint& point : fan.Points)
        median << pointOf(point.Year, point.P50);
    const QPen medianPen = LinePen(Median, 3 * text.Scale);
    painter.setPen(medianPen);
    painter.drawPolyline(median);
    painter.setClipping(false);
    DrawFrame(painter, plot, text);
    DrawYearAxis(painter, plot, text, years);
    // The median has no fill and so gets a line sample, while the bands pass an unused pen and get
    // boxes.
    DrawLegend(painter, plot.left(), area.top() + 2.6 * text.LineHeight, text,
               {{Text(QT_TRANSLATE_NOOP("charts", "Медиана")), medianPen},
                {Text(QT_TRANSLATE_NOOP("charts", "25–75 %")), QPen(), InnerBand},
                {Text(QT_TRANSLATE_NOOP("charts", "5–95 %")), QPen(), OuterBand}});
    painter.restore();
}

} // namespace charts
