#include "overview.h"

#include "Unit1.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

TChartView::TChartView(charts::TDraw draw, QWidget* parent) : QWidget(parent), draw_(std::move(draw))
{
    setMinimumSize(320, 240);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
}

void TChartView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    draw_(painter, QRectF(rect()));
}

namespace {

QString PaceText(double pace)
{
    // Russian counts: 1 шаг, 2 шага, 5 шагов; half a step takes the genitive singular, "шага".
    // Each form is a text of its own, so that a translation has its own forms for them.
    const QString number = charts::TextLocale().toString(pace, 'g', 3);
    if (pace == 1)
        return TOverview::tr("%1 шаг в секунду").arg(number);
    if (pace < 5)
        return TOverview::tr("%1 шага в секунду").arg(number);
    return TOverview::tr("%1 шагов в секунду").arg(number);
}

} // namespace

// A window of its own, not a child of Form1, so that nothing of Form1 (its children, its focus
// chain) changes while it is open; Form1 deletes it when Form1 goes.
TOverview::TOverview(TForm1& form) : QWidget(nullptr), form_(form)
{
    setWindowTitle(tr("Обзор"));
    setAttribute(Qt::WA_DeleteOnClose);
    // Closing Form1 still ends the program while the overview is open.
    setAttribute(Qt::WA_QuitOnClose, false);

    YearLabel = new QLabel(this);
    MenLabel = new QLabel(this);
    WomenLabel = new QLabel(this);
    TotalLabel = new QLabel(this);
    QFont big = YearLabel->font();
    big.setPointSizeF(big.pointSizeF() * 1.3);
    big.setBold(true);
    YearLabel->setFont(big);

    PauseButton = new QPushButton(this);
    StepButton = new QPushButton(tr("Один шаг"), this);
    PaceBox = new QComboBox(this);
    for (const double pace : Paces)
        PaceBox->addItem(PaceText(pace), pace);
    // The pace the clock has now: the overview may have set it before and been closed since.
    PaceBox->setCurrentIndex(DefaultPace);
    for (int i = 0; i < PaceBox->count(); ++i)
        if (IntervalOf(Paces[i]) == form_.Timer1->interval())
            PaceBox->setCurrentIndex(i);

    PyramidView =
        new TChartView([this](QPainter& p, const QRectF& a) { charts::DrawPyramid(p, a, pyramid_); }, this);
    PopulationView = new TChartView(
        [this](QPainter& p, const QRectF& a) { charts::DrawPopulation(p, a, series_.Points()); }, this);

    auto* counts = new QHBoxLayout;
    counts->addWidget(YearLabel);
    counts->addSpacing(24);
    counts->addWidget(MenLabel);
    counts->addSpacing(12);
    counts->addWidget(WomenLabel);
    counts->addSpacing(12);
    counts->addWidget(TotalLabel);
    counts->addStretch();
    counts->addWidget(PauseButton);
    counts->addWidget(StepButton);
    counts->addWidget(new QLabel(tr("Темп:"), this));
    counts->addWidget(PaceBox);
    auto* pictures = new QHBoxLayout;
    pictures->addWidget(PyramidView);
    pictures->addWidget(PopulationView);
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(counts);
    whole->addLayout(pictures, 1);
    resize(1000, 460);

    connect(PauseButton, &QPushButton::clicked, this, &TOverview::PauseClicked);
    connect(StepButton, &QPushButton::clicked, this, &TOverview::StepClicked);
    connect(PaceBox, &QComboBox::activated, this, &TOverview::PaceChosen);

    Restart();
    ShowClock();
}

QRect TOverview::PlaceBeside(const QRect& form, QSize size, const QRect& available)
{
    constexpr int Gap = 8;
    size = size.boundedTo(available.size());
    // The first coordinate from `wanted` on at which `length` fits in [low, high), moved back as
    // far as it must.
    const auto within = [](int wanted, int length, int low, int high) {
        return std::max(low, std::min(wanted, high - length));
    };
    const int left = available.left(), top = available.top();
    const int right = available.left() + available.width(), bottom = available.top() + available.height();
    const QPoint places[] = {
        {form.right() + Gap, within(form.top(), size.height(), top, bottom)},
        {within(form.left(), size.width(), left, right), form.bottom() + Gap},
        {form.left() - Gap - size.width(), within(form.top(), size.height(), top, bottom)},
        {within(form.left(), size.width(), left, right), form.top() - Gap - size.height()},
    };
    for (const QPoint& place : places)
        if (available.contains(QRect(place, size)))
            return QRect(place, size);
    return QRect(QPoint(within(form.right() + Gap, size.width(), left, right),
                        within(form.top(), size.height(), top, bottom)),
                 size);
}

void TOverview::Ticked(const TStepCounts& counts)
{
    series_.Add(charts::PointOf(*Kolonia, &counts));
    ShowColony();
}

void TOverview::Restart()
{
    series_.Clear();
    series_.Add(charts::PointOf(*Kolonia));
    ShowColony();
}

void TOverview::ShowColony()
{
    pyramid_ = charts::PyramidOf(*Kolonia);
    const charts::TPopulationPoint now = series_.Points().back();
    YearLabel->setText(tr("Год %1").arg(charts::TextLocale().toString(now.Year, 'g', 15)));
    MenLabel->setText(tr("Мужчин: %1").arg(now.Men));
    WomenLabel->setText(tr("Женщин: %1").arg(now.Women));
    TotalLabel->setText(tr("Всего: %1").arg(now.Total));
    PyramidView->update();
    PopulationView->update();
}

void TOverview::ShowClock()
{
    PauseButton->setText(form_.Timer1->isActive() ? tr("Пауза") : tr("Продолжить"));
}

void TOverview::PauseClicked()
{
    if (form_.Timer1->isActive())
        form_.Timer1->stop();
    else
        form_.Timer1->start();
    ShowClock();
}

void TOverview::StepClicked()
{
    form_.TickNow();
    ShowClock();
}

void TOverview::PaceChosen(int index)
{
    if (index < 0 || index >= static_cast<int>(std::size(Paces)))
        return;
    // A running clock starts its interval afresh; a stopped one keeps standing.
    form_.Timer1->setInterval(IntervalOf(Paces[index]));
}
