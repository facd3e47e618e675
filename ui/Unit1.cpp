#include "Unit1.h"

#include "actions.h"
#include "chartfiles.h"
#include "overview.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPainter>
#include <QPalette>
#include <QProgressDialog>
#include <QScreen>

#include <algorithm>
#include <exception>
#include <stdexcept>

std::unique_ptr<T_KOLONIA> Kolonia;

TImage::TImage(QWidget* parent) : QWidget(parent) {}

TCanvas& TImage::Canvas()
{
    if (!canvas_)
        canvas_.emplace(width(), height());
    return *canvas_;
}

void TImage::Changed()
{
    if (!canvas_)
        return;
    shown_ = charts::ImageOf(*canvas_);
    update();
}

void TImage::paintEvent(QPaintEvent*)
{
    if (shown_.isNull())
        return;
    QPainter painter(this);
    painter.drawImage(0, 0, shown_);
}

namespace {

// Button3's caption: the word in double quotation marks, then the number of persons.
const char* const BirthCaption = "\"Родить\" 500 ч.";

// A button as on the platform the window comes from: Enter presses the focused button, as Space
// does. (Qt's buttons leave Enter to a dialog's default button.)
class TButton : public QPushButton {
public:
    using QPushButton::QPushButton;

protected:
    void keyPressEvent(QKeyEvent* event) override
    {
        if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            click();
            return;
        }
        QPushButton::keyPressEvent(event);
    }
};

QPushButton* MakeButton(QWidget* form, int left, int top, int width, int height, const char* caption)
{
    auto* button = new TButton(QString::fromUtf8(caption), form);
    button->setGeometry(left, top, width, height);
    return button;
}

} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(QStringLiteral("Form1"));
    // Where "MS Sans Serif" is not installed, Liberation Sans stands in: its widths are Arial's,
    // close enough for the captions to fit their buttons as laid out, which wider faces do not.
    QFont face;
    face.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("Liberation Sans")});
    face.setPixelSize(11);
    setFont(face);
    // The face is the colour of a button's face, the text the window-text colour.
    QPalette colours = palette();
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
    setAutoFillBackground(true);
    move(Left, Top);
    resize(OuterWidth, OuterHeight);

    Label1 = new QLabel(QStringLiteral("Label1"), this);
    Label1->setGeometry(72, 104, 32, 13);
    FitLabel();
    Image1 = new TImage(this);
    Image1->setGeometry(272, 56, actions::ImageWidth, actions::ImageHeight);

    Button3 = MakeButton(this, 16, 16, 113, 25, BirthCaption);
    Button4 = MakeButton(this, 136, 16, 161, 25, "Присвоить случайный возраст");
    Button1 = MakeButton(this, 8, 136, 75, 25, "Мужчин");
    Button2 = MakeButton(this, 96, 136, 75, 25, "Женщин");
    Button6 = MakeButton(this, 56, 176, 75, 25, "Всего");
    Button9 = MakeButton(this, 120, 224, 75, 25, "Писать");
    Button7 = MakeButton(this, 8, 240, 75, 25, "ВОИНА!");
    Button10 = MakeButton(this, 120, 256, 75, 25, "Читать");
    Button8 = MakeButton(this, 16, 280, 75, 25, "Дети");
    QWidget* const tabOrder[] = {Button1, Button2, Button3, Button4, Button6,
                                 Button7, Button8, Button9, Button10};
    for (size_t i = 0; i + 1 < std::size(tabOrder); ++i)
        setTabOrder(tabOrder[i], tabOrder[i + 1]);

    connect(Button1, &QPushButton::clicked, this, &TForm1::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TForm1::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TForm1::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TForm1::Button4Click);
    connect(Button6, &QPushButton::clicked, this, &TForm1::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TForm1::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TForm1::Button8Click);
    connect(Button9, &QPushButton::clicked, this, &TForm1::Button9Click);
    connect(Button10, &QPushButton::clicked, this, &TForm1::Button10Click);

    // Right-click on the picture offers the overview; F2 opens it from anywhere in the window. Neither
    // changes what Form1 shows.
    OverviewAction = new QAction(TOverview::tr("Обзор…"), Image1);
    OverviewAction->setShortcut(Qt::Key_F2);
    OverviewAction->setShortcutContext(Qt::WindowShortcut);
    Image1->addAction(OverviewAction);
    Image1->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(OverviewAction, &QAction::triggered, this, &TForm1::ShowOverview);

    Timer1 = new QTimer(this);
    // A coarse timer may come up to 5% early or late; the clock keeps to its interval.
    Timer1->setTimerType(Qt::PreciseTimer);
    Timer1->setInterval(TimerInterval);
    connect(Timer1, &QTimer::timeout, this, &TForm1::Timer1Timer);

    FormCreate();
    Timer1->start();
}

TForm1::~TForm1()
{
    delete overview_;
}

// Runs while the window is built, before the event loop: a window without its colony could do
// nothing, so a failure here ends the start instead of being shown.
void TForm1::FormCreate()
{
    Kolonia = std::make_unique<T_KOLONIA>();
}

void TForm1::Timer1Timer()
{
    // Stopped while the tick runs and started again only when its work is done, so the next tick
    // comes a full interval after this one ends; an error leaves the clock stopped.
    Timer1->stop();
    Guarded([this] {
        TickWork();
        Timer1->start();
    });
    if (overview_)
        overview_->ShowClock();
}

// A tick's work: the picture drawn and the colony stepped, then shown here and in the overview.
void TForm1::TickWork()
{
    const TStepCounts counts = actions::Tick(*Kolonia, Image1->Canvas());
    Image1->Changed();
    if (overview_)
        overview_->Ticked(counts);
}

void TForm1::TickNow()
{
    if (Timer1->isActive())
        Timer1Timer();
    else
        Guarded([this] { TickWork(); });
}

TOverview* TForm1::Overview() const
{
    return overview_;
}

void TForm1::ShowOverview()
{
    if (!overview_) {
        overview_ = new TOverview(*this);
        // Beside Form1 within the screen's free area; a window manager may place it otherwise. Its
        // frame is not known before it is shown, and is taken to be as wide as Form1's.
        const QRect frame = frameGeometry(), inner = geometry();
        const QMargins margins(inner.left() - frame.left(), inner.top() - frame.top(),
                               frame.right() - inner.right(), frame.bottom() - inner.bottom());
        const QRect place =
            TOverview::PlaceBeside(frame, overview_->size().grownBy(margins), screen()->availableGeometry());
        overview_->resize(place.size().shrunkBy(margins));
        overview_->move(place.topLeft());
    }
    overview_->show();
    overview_->raise();
    overview_->activateWindow();
}

void TForm1::Button1Click()
{
    Guarded([this] { ShowCount(actions::Men(*Kolonia)); });
}

void TForm1::Button2Click()
{
    Guarded([this] { ShowCount(actions::Women(*Kolonia)); });
}

void TForm1::Button6Click()
{
    Guarded([this] { ShowCount(actions::Total(*Kolonia)); });
}

void TForm1::Button3Click()
{
    Guarded([] { actions::Birth(*Kolonia); });
}

void TForm1::Button4Click()
{
    Guarded([] { actions::RandomAge(*Kolonia); });
}

void TForm1::Button7Click()
{
    Guarded([] { actions::War(*Kolonia); });
}

void TForm1::Button8Click()
{
    Guarded([] { actions::Children(*Kolonia); });
}

void TForm1::Button9Click()
{
    // The dialog is gone before an error box would show.
    Guarded([this] {
        TLongFileWork work(this, Timer1, "Писать");
        actions::Write(*Kolonia, actions::ColonyFileName, work.Progress());
    });
}

void TForm1::Button10Click()
{
    bool loaded = false;
    Guarded([this, &loaded] {
        TLongFileWork work(this, Timer1, "Читать");
        actions::Read(*Kolonia, actions::ColonyFileName, work.Progress());
        loaded = true;
    });
    // A failed load leaves the colony as it was, and so the overview's series.
    if (loaded && overview_)
        overview_->Restart();
}

TLongFileWork::TLongFileWork(QWidget* window, QTimer* clock, const char* caption)
    : window_(window), clock_(clock), caption_(QString::fromUtf8(caption))
{
    started_.start();
}

TLongFileWork::~TLongFileWork()
{
    dialog_.reset();
    if (clockStopped_)
        clock_->start();
}

TFileProgress TLongFileWork::Progress()
{
    return [this](double done) { Report(done); };
}

void TLongFileWork::Report(double done)
{
    if (!dialog_) {
        if (started_.elapsed() < ShowAfterMs)
            return;
        // From here on the event loop runs now and then to draw the dialog and nothing else: the
        // clock waits, and clicks and keys wait until the work is done, as they would without
        // the dialog. The work may still be reading the colony on other threads.
        clockStopped_ = clock_->isActive();
        clock_->stop();
        dialog_ = std::make_unique<QProgressDialog>(caption_, QString(), 0, Steps, window_);
        dialog_->setWindowTitle(caption_);
        dialog_->setAutoReset(false);
        dialog_->setAutoClose(false);
        dialog_->setMinimumDuration(0);
        dialog_->show();
    }
    dialog_->setValue(static_cast<int>(std::clamp(done, 0.0, 1.0) * Steps));
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void TForm1::Guarded(const std::function<void()>& work)
{
    QString text;
    try {
        work();
        return;
    } catch (const std::exception& error) {
        text = QString::fromStdString(actions::ErrorText(error));
    } catch (...) {
        text = QString::fromStdString(actions::ErrorText(std::runtime_error("Unknown error")));
    }
    // Shown only once the work has unwound, as the event loop would show it.
    ShowError(text);
}

void TForm1::ShowError(const QString& text)
{
    const std::string title = actions::ErrorTitle(QCoreApplication::applicationFilePath().toStdString());
    QMessageBox box(QMessageBox::Critical, QString::fromStdString(title), text, QMessageBox::Ok, this);
    box.exec();
}

void TForm1::ShowCount(int32_t count)
{
    Label1->setText(QString::number(count));
    FitLabel();
}

// The label keeps its place and height and grows to its text, never below its designed width.
void TForm1::FitLabel()
{
    const int needed = Label1->fontMetrics().horizontalAdvance(Label1->text());
    Label1->resize(std::max(32, needed), Label1->height());
}

bool TForm1::event(QEvent* event)
{
    const bool handled = QWidget::event(event);
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Move:
    case QEvent::Resize:
        FitOuterSize();
        break;
    default:
        break;
    }
    return handled;
}

// The window's outer size includes its frame. A window system that draws a frame reports it only
// once the window is on screen; the client area then shrinks by the frame, once.
void TForm1::FitOuterSize()
{
    if (fitted_ || !isWindow() || !isVisible())
        return;
    const QSize frame = frameGeometry().size() - size();
    if (frame.width() <= 0 && frame.height() <= 0)
        return;
    fitted_ = true;
    resize(OuterWidth - frame.width(), OuterHeight - frame.height());
    move(Left, Top);
}
