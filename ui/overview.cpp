#include "overview.h"

#include "Unit1.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>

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
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    const QString number = russian.toString(pace, 'g', 3);
    const char* word = pace == 1 ? "шаг" : pace < 5 ? "шага" : "шагов";
    return QStringLiteral("%1 %2 в секунду").arg(number, QString::fromUtf8(word));
}

} // namespace

// A window of its own, not a child of Form1, so that nothing of Form1 (its children, its focus
// chain) changes while it is open; Form1 deletes it when Form1 goes.
TOverview::TOverview(TForm1& form) : QWidget(nullptr), form_(form)
{
    setWindowTitle(QStringLiteral("Обзор"));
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
    StepButton = new QPushButton(QStringLiteral("Один шаг"), this);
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
    counts->addWidget(new QLabel(QStringLiteral("Темп:"), this));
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
    const QLocale russian(QLocale::Russian, QLocale::Russia);
    YearLabel->setText(QStringLiteral("Год %1").arg(russian.toString(now.Year, 'g', 15)));
    MenLabel->setText(QStringLiteral("Мужчин: %1").arg(now.Men));
    WomenLabel->setText(QStringLiteral("Женщин: %1").arg(now.Women));
    TotalLabel->setText(QStringLiteral("Всего: %1").arg(now.Total));
    PyramidView->update();
    PopulationView->update();
}

void TOverview::ShowClock()
{
    PauseButton->setText(form_.Timer1->isActive() ? QStringLiteral("Пауза") : QStringLiteral("Продолжить"));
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
