// The program's window, Form1: the colony's clock, which draws the age histogram and advances the
// colony every half second, and the nine command buttons. The work itself is in actions.h; this
// unit holds the colony and the Qt controls, and keeps every error inside the event loop.
#pragma once

#include "canvas.h"
#include "kolonia.h"

#include <QAction>
#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class TOverview;

// The colony of the window's unit. FormCreate makes a fresh one; it lives until the program ends.
extern std::unique_ptr<T_KOLONIA> Kolonia;

// The picture control: shows its drawing surface 1:1 from the top left corner. The surface is made
// on the first drawing, at the control's size, and kept from then on; before that the control
// shows nothing of its own.
class TImage : public QWidget {
public:
    explicit TImage(QWidget* parent);

    TCanvas& Canvas();
    // Shows what was drawn on the surface since the last call.
    void Changed();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<TCanvas> canvas_;
    QImage shown_;
};

// A save or load that takes more than about a second shows a progress dialog until it ends. Made
// before the work and destroyed after it; the work reports through Progress().
class TLongFileWork {
public:
    static constexpr int ShowAfterMs = 1000;
    static constexpr int Steps = 1000;

    TLongFileWork(QWidget* window, QTimer* clock, const char* caption);
    ~TLongFileWork();
    TLongFileWork(const TLongFileWork&) = delete;
    TLongFileWork& operator=(const TLongFileWork&) = delete;

    TFileProgress Progress();
    // Whether the dialog is showing.
    bool Shown() const { return dialog_ != nullptr; }

private:
    void Report(double done);

    QWidget* window_;
    QTimer* clock_;
    QString caption_;
    QElapsedTimer started_;
    std::unique_ptr<QProgressDialog> dialog_;
    bool clockStopped_ = false;
};

class TForm1 : public QWidget {
public:
    // The window's client size where the window system reports no frame; with a frame, the client
    // area shrinks so that the outer size stays OuterWidth x OuterHeight.
    static constexpr int Left = 192, Top = 107;
    static constexpr int OuterWidth = 544, OuterHeight = 375;
    static constexpr int TimerInterval = 500; // ms, counted from the end of a tick's work

    explicit TForm1(QWidget* parent = nullptr);
    ~TForm1() override;

    QLabel* Label1;
    TImage* Image1;
    QPushButton* Button3;
    QPushButton* Button4;
    QPushButton* Button1;
    QPushButton* Button2;
    QPushButton* Button6;
    QPushButton* Button9;
    QPushButton* Button7;
    QPushButton* Button10;
    QPushButton* Button8;
    QTimer* Timer1;
    // "Обзор…": on the picture's context menu, and F2 anywhere in the window.
    QAction* OverviewAction;

    void FormCreate();
    void Timer1Timer();
    void Button1Click();
    void Button2Click();
    void Button3Click();
    void Button4Click();
    void Button6Click();
    void Button7Click();
    void Button8Click();
    void Button9Click();
    void Button10Click();

    // Runs one handler's work. An error never leaves it: it is shown in a modal error box, and the
    // program goes on with whatever the work had done before the error.
    void Guarded(const std::function<void()>& work);

    // Opens the overview window, or brings it to the front when it is open.
    void ShowOverview();
    TOverview* Overview() const; // none while closed
    // One tick now, as Timer1Timer runs it: a running clock's next tick then comes a full interval
    // later, and a stopped clock stays stopped.
    void TickNow();

protected:
    bool event(QEvent* event) override;

private:
    void ShowCount(int32_t count);
    void FitLabel();
    void ShowError(const QString& text);
    void FitOuterSize();

    void TickWork();

    bool fitted_ = false;
    QPointer<TOverview> overview_; // none until opened; it deletes itself when closed
};
