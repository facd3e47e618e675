// "Обзор", the overview beside Form1: the year, the three counts, the age pyramid and the
// population chart, live on every tick, and the clock's controls (pause and resume, one tick now,
// the pace). It keeps its own series of the population from the moment it opens; loading a colony
// file starts a new one. Form1 itself is not changed by it: the overview only reads the colony and
// drives Form1's clock through Form1's own tick. Its texts are Russian and go through Qt's
// translation, as the charts' do.
#pragma once

#include "chartdata.h"
#include "charts.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QRect>
#include <QWidget>

#include <functional>

class TForm1;

// A widget that shows a chart, drawn afresh at the widget's size.
class TChartView : public QWidget {
public:
    TChartView(charts::TDraw draw, QWidget* parent);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    charts::TDraw draw_;
};

class TOverview : public QWidget {
    Q_DECLARE_TR_FUNCTIONS(TOverview)

public:
    // The paces offered, in ticks a second; 2 is the clock's own 500 ms and the default.
    static constexpr double Paces[] = {0.5, 1, 2, 5, 10};
    static constexpr int DefaultPace = 2; // index into Paces
    static int IntervalOf(double pace) { return static_cast<int>(1000 / pace); }

    explicit TOverview(TForm1& form);

    // Where the overview's frame goes, of the given size, for Form1's frame `form`: to the right of
    // Form1, else below it, to its left or above it, the first place where it lies wholly in the
    // screen's available area (the screen less panels and docks), moved along Form1's side as far
    // as it must. Where none has room, it goes to the right of Form1 as far as the area lets it,
    // over Form1. A frame larger than the area is cut to the area's size.
    static QRect PlaceBeside(const QRect& form, QSize size, const QRect& available);

    QLabel* YearLabel;
    QLabel* MenLabel;
    QLabel* WomenLabel;
    QLabel* TotalLabel;
    QPushButton* PauseButton; // "Пауза" while the clock runs, "Продолжить" while it stands
    QPushButton* StepButton;  // one tick now
    QComboBox* PaceBox;
    TChartView* PyramidView;
    TChartView* PopulationView;

    // Form1 tells: a tick's work is done, with what its step did.
    void Ticked(const TStepCounts& counts);
    // Form1 tells: a colony file was loaded (or tried), so the course so far no longer leads here.
    void Restart();
    // Shows whether the clock runs; Form1 calls it whenever a tick may have stopped it.
    void ShowClock();

    const charts::TPopulationSeries& Series() const { return series_; }

private:
    void PauseClicked();
    void StepClicked();
    void PaceChosen(int index);
    void ShowColony();

    TForm1& form_;
    charts::TPopulationSeries series_;
    charts::TPyramid pyramid_;
};
