// The charts people read at a glance, drawn with QPainter onto any paint device: the age pyramid,
// the population over time and an ensemble's fan. Each fills the rectangle it is given, with
// texts and lines in proportion, so it reads at its default 800 x 600 and scales from there; texts
// may be given a size of their own instead. The colours differ in lightness as well as hue, and
// lines differ in dash, so that a grey print keeps them apart. The window's overview and the batch tool draw
// with these same functions.
#pragma once

#include "chartdata.h"

#include <QColor>
#include <QLocale>
#include <QPainter>
#include <QRectF>
#include <QSize>

#include <functional>

namespace charts {

constexpr QSize DefaultSize{800, 600};

// Draws a chart into the given area of a painter's device.
using TDraw = std::function<void(QPainter&, const QRectF&)>;

// Men to the left of the middle, women to the right, one bar per whole age from 0 at the bottom to
// 100 or the oldest person's age, whichever is higher. Each takes the labels' size in points, 0 for
// texts in proportion to the area (TChartStyle::FontPoints).
void DrawPyramid(QPainter& painter, const QRectF& area, const TPyramid& pyramid, int fontPoints = 0);
// Men, women and everyone per year above; births and deaths of each step in a panel below.
void DrawPopulation(QPainter& painter, const QRectF& area, const std::vector<TPopulationPoint>& points,
                    int fontPoints = 0);
// The runs' median total per tick over its 25-75 % and 5-95 % bands.
void DrawFan(QPainter& painter, const QRectF& area, const TFan& fan, int fontPoints = 0);

// The texts are Russian, and Qt's translation of the "charts" context turns them into the language
// of the translation the application has installed (see chartfiles.h). Numbers are written as the
// texts' language writes them, in this locale.
QLocale TextLocale();

// Where the pyramid puts things in an area: the tests measure the drawn bars by it.
struct TPyramidLayout {
    QRectF Plot;          // the bars' area
    double Middle = 0;    // x of the line between men and women
    double PerPerson = 0; // pixels of bar length per person
    int Ages = 0;         // rows: ages 0..Ages-1
    TAxis Persons;        // the persons axis of each side, from 0
    // The row of a whole age, top to bottom.
    double RowTop(int age) const { return Plot.bottom() - (age + 1) * RowHeight(); }
    double RowHeight() const { return Plot.height() / Ages; }
};
TPyramidLayout PyramidLayout(const QRectF& area, const TPyramid& pyramid, int fontPoints = 0);

// The colours of the charts, exposed so that tests can find what was drawn.
inline const QColor MenColor{0x2C, 0x5A, 0x8C};   // dark blue: dark grey in print
inline const QColor WomenColor{0xF2, 0xA6, 0x5A}; // light orange: light grey in print

} // namespace charts
