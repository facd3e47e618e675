// Form1 driven through its real controls: buttons clicked with the mouse, the label read, ticks
// run, and the picture grabbed from the screen's copy of Image1.
#include "Unit1.h"

#include "actions.h"
#include "cpus.h"
#include "error_boxes.h"
#include "random.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QMessageBox>
#include <QProgressDialog>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <memory>
#include <new>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr QRgb Black = 0xFF000000u;
constexpr QRgb White = 0xFFFFFFFFu;

class Window : public testing::Test {
protected:
    void SetUp() override
    {
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }

    // Clicks at the button's centre, as a user would.
    static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    std::string Label() const { return form->Label1->text().toStdString(); }
    QImage Picture() const { return form->Image1->grab().toImage().convertToFormat(QImage::Format_RGB32); }
    // The ticks of these tests are run by hand, so that nothing else advances the colony.
    void StopClock() const { form->Timer1->stop(); }
    // One tick of the clock's own, run by hand with the clock stopped. The tick starts the clock
    // again at its end, as it must; stopped once more, no real tick can join in while a slow
    // machine keeps the test waiting (an error box, a save or a load runs the event loop).
    void Tick() const
    {
        form->Timer1Timer();
        StopClock();
    }

    std::unique_ptr<TForm1> form;
};

// Runs the tests that read or write the colony file in a folder of their own.
class WindowWithFiles : public Window {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folder.path()));
        Window::SetUp();
    }
    void TearDown() override { QDir::setCurrent(previous); }

    QTemporaryDir folder;
    QString previous;
};

struct TPlacement {
    const char* name;
    QWidget* control;
    QRect geometry;
    const char* caption; // nullptr: the control has none
};

TEST_F(Window, ControlsStandWhereTheyBelongWithTheirCaptions)
{
    const TPlacement table[] = {
        {"Image1", form->Image1, {272, 56, 257, 233}, nullptr},
        {"Button3", form->Button3, {16, 16, 113, 25}, "\"Родить\" 500 ч."},
        {"Button4", form->Button4, {136, 16, 161, 25}, "Присвоить случайный возраст"},
        {"Button1", form->Button1, {8, 136, 75, 25}, "Мужчин"},
        {"Button2", form->Button2, {96, 136, 75, 25}, "Женщин"},
        {"Button6", form->Button6, {56, 176, 75, 25}, "Всего"},
        {"Button9", form->Button9, {120, 224, 75, 25}, "Писать"},
        {"Button7", form->Button7, {8, 240, 75, 25}, "ВОИНА!"},
        {"Button10", form->Button10, {120, 256, 75, 25}, "Читать"},
        {"Button8", form->Button8, {16, 280, 75, 25}, "Дети"},
    };
    for (const TPlacement& row : table) {
        SCOPED_TRACE(row.name);
        QWidget* control = row.control;
        EXPECT_EQ(control->parentWidget(), form.get());
        EXPECT_EQ(control->geometry(), row.geometry);
        EXPECT_TRUE(control->isVisible());
        if (row.caption != nullptr) {
            EXPECT_EQ(static_cast<QPushButton*>(control)->text().toStdString(), row.caption);
        }
    }
    // The label sits at its place and is as wide as its text, at least its designed 32 pixels.
    EXPECT_EQ(Label(), "Label1");
    EXPECT_EQ(form->Label1->pos(), QPoint(72, 104));
    EXPECT_EQ(form->Label1->height(), 13);
    EXPECT_EQ(form->Label1->width(),
              std::max(32, form->Label1->fontMetrics().horizontalAdvance(QStringLiteral("Label1"))));
}

TEST_F(Window, IsForm1AtItsPlaceWithItsSizeAndFont)
{
    EXPECT_EQ(form->windowTitle().toStdString(), "Form1");
    // The offscreen platform draws no frame, so the outer size is the client size here.
    EXPECT_EQ(form->frameGeometry(), QRect(192, 107, 544, 375));
    EXPECT_EQ(form->font().families().value(0).toStdString(), "MS Sans Serif");
    EXPECT_EQ(form->font().pixelSize(), 11);
    EXPECT_EQ(form->Button1->font().pixelSize(), 11);
    EXPECT_EQ(form->palette().color(QPalette::Window), form->palette().color(QPalette::Button));
}

TEST_F(Window, TabGoesThroughTheButtonsInNumberOrder)
{
    const std::vector<QWidget*> expected = {form->Button1, form->Button2, form->Button3,
                                            form->Button4, form->Button6, form->Button7,
                                            form->Button8, form->Button9, form->Button10};
    std::vector<QWidget*> order;
    QWidget* widget = form->Button1;
    do {
        if (widget->focusPolicy() & Qt::TabFocus)
            order.push_back(widget);
        widget = widget->nextInFocusChain();
    } while (widget != form->Button1 && order.size() <= expected.size());
    EXPECT_EQ(order, expected);
    EXPECT_EQ(form->Label1->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(form->Image1->focusPolicy(), Qt::NoFocus);

    // With the keyboard: the window opens with Button1 focused, and Tab walks the same order.
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    std::vector<QWidget*> tabbed = {QApplication::focusWidget()};
    for (size_t i = 1; i < expected.size(); ++i) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        tabbed.push_back(QApplication::focusWidget());
    }
    EXPECT_EQ(tabbed, expected);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), form->Button1);
}

TEST_F(Window, EnterAndSpacePressTheFocusedButton)
{
    StopClock();
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->Button3->setFocus();
    const std::pair<Qt::Key, int32_t> presses[] = {
        {Qt::Key_Return, 500}, {Qt::Key_Enter, 1000}, {Qt::Key_Space, 1500}};
    for (const auto& [key, total] : presses) {
        SCOPED_TRACE(key);
        QTest::keyClick(form->Button3, key);
        EXPECT_EQ(actions::Total(*Kolonia), total);
        EXPECT_EQ(QApplication::focusWidget(), form->Button3);
    }
    form->Button6->setFocus();
    QTest::keyClick(form->Button6, Qt::Key_Return);
    EXPECT_EQ(Label(), "1500");
}

TEST_F(Window, CountButtonsShowMenWomenAndEveryone)
{
    StopClock();
    Click(form->Button1);
    EXPECT_EQ(Label(), "0");
    Click(form->Button3);
    Click(form->Button6);
    EXPECT_EQ(Label(), "500");
    // The sexes the first 500 persons draw from a fresh generator.
    Click(form->Button1);
    EXPECT_EQ(Label(), "264");
    Click(form->Button2);
    EXPECT_EQ(Label(), "236");
    // Short counts keep the label's designed width.
    EXPECT_EQ(form->Label1->width(), 32);
}

TEST_F(Window, LabelWidensToALongCountAndNarrowsBack)
{
    StopClock();
    for (int i = 0; i < 21; ++i)
        Click(form->Button3);
    Click(form->Button6);
    ASSERT_EQ(Label(), "10500");
    const int needed = form->Label1->fontMetrics().horizontalAdvance(QStringLiteral("10500"));
    EXPECT_EQ(form->Label1->width(), std::max(32, needed));
    EXPECT_EQ(form->Label1->geometry().topLeft(), QPoint(72, 104));
    EXPECT_EQ(form->Label1->height(), 13);
    Click(form->Button8); // all are newborns: none is left
    Click(form->Button6);
    EXPECT_EQ(Label(), "0");
    EXPECT_EQ(form->Label1->width(), 32);
}

TEST_F(Window, ClockRunsEveryHalfSecondFromTheStart)
{
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(form->Timer1->interval(), 500);
    EXPECT_EQ(form->Timer1->timerType(), Qt::PreciseTimer); // a coarse timer strays by up to 5%
    // The real clock: the colony's time advances by one year a tick.
    QElapsedTimer waited;
    waited.start();
    while (Kolonia->LastYear < 2.0 && waited.elapsed() < 10000)
        QTest::qWait(20);
    EXPECT_GE(Kolonia->LastYear, 2.0);
    EXPECT_TRUE(form->Timer1->isActive());
}

TEST_F(Window, TickRestartsTheClockAtItsEnd)
{
    form->Timer1->stop();
    form->Timer1->start();
    QTest::qWait(200);
    const double before = Kolonia->LastYear; // 0, unless a slow machine let the clock tick already
    form->Timer1Timer();
    QElapsedTimer since;
    since.start();
    const int remaining = form->Timer1->remainingTime();
    // Started again when the work ended, not left counting from before it (about 300 ms left). A
    // busy machine may pause the test after the tick: that pause is added back.
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_GT(remaining + since.elapsed(), 400);
    EXPECT_EQ(Kolonia->LastYear, before + 1.0);
}

TEST_F(Window, EmptyColonyShowsTheFrameAndTimeGoesOn)
{
    StopClock();
    const QImage before = Picture();
    const QRgb background = before.pixel(0, 0);
    // Nothing is drawn before the first tick.
    for (int y = 0; y < before.height(); ++y)
        for (int x = 0; x < before.width(); ++x)
            ASSERT_EQ(before.pixel(x, y), background) << x << "," << y;
    ASSERT_NE(background, Black);
    ASSERT_NE(background, White);

    for (int tick = 1; tick <= 2; ++tick) {
        Tick();
        EXPECT_EQ(Kolonia->LastYear, tick);
        const QImage picture = Picture();
        ASSERT_EQ(picture.size(), QSize(257, 233));
        for (int y = 0; y < 233; ++y) {
            for (int x = 0; x < 257; ++x) {
                const bool border = y == 0 || x == 0 || x == 255;
                // The bitmap's last column stays as white as the fresh bitmap was.
                const QRgb expected = border && x != 256 ? Black : White;
                ASSERT_EQ(picture.pixel(x, y), expected) << "tick " << tick << " at " << x << "," << y;
            }
        }
    }
}

// Black pixels of picture column x below the frame's top line down to y = 200, where bars stand.
int BarHeight(const QImage& picture, int x)
{
    int black = 0;
    for (int y = 1; y <= 200; ++y)
        black += picture.pixel(x, y) == Black;
    return black;
}

TEST_F(Window, ColumnOneFillsOnTheSecondTickAfterBirths)
{
    StopClock();
    Click(form->Button3);
    Tick(); // the newborns are 0: column 0 alone, which is the frame's line anyway
    QImage picture = Picture();
    for (int y = 1; y < 233; ++y)
        ASSERT_EQ(picture.pixel(1, y), White) << y;
    const int32_t survivors = Kolonia->CountAge(1, 1);
    ASSERT_GT(survivors, 400);
    Tick(); // now aged 1: columns 0 and 1, far above 200, cut at the picture's top
    picture = Picture();
    for (int y = 0; y <= 200; ++y)
        ASSERT_EQ(picture.pixel(1, y), Black) << y;
    for (int y = 201; y < 233; ++y)
        ASSERT_EQ(picture.pixel(1, y), White) << y;
    for (int y = 0; y < 233; ++y)
        ASSERT_EQ(picture.pixel(256, y), White) << y; // never painted
}

TEST_F(Window, EveryColumnIsAsTallAsItsCount)
{
    StopClock();
    for (int i = 0; i < 4; ++i)
        Click(form->Button3);
    Click(form->Button4);
    Tick();
    Tick();
    const TCensus census = Kolonia->TakeCensus();
    std::vector<int32_t> counts(256);
    for (int i = 0; i < 256; ++i)
        counts[i] = Kolonia->CountAge(static_cast<float>(i), static_cast<float>(i + 1));
    ASSERT_EQ(std::vector<int32_t>(census.Columns.begin(), census.Columns.end()), counts);
    Tick();
    const QImage picture = Picture();
    int tallest = 0, nonEmpty = 0;
    for (int i = 1; i < 255; ++i) {
        SCOPED_TRACE(i);
        const int expected = std::min(counts[i], 200);
        EXPECT_EQ(BarHeight(picture, i), expected);
        if (expected > 0 && expected < 200) { // the bar is n pixels ending at y = 200, white above
            EXPECT_EQ(picture.pixel(i, 200 - expected), White);
        }
        for (int y = 201; y < 233; ++y)
            ASSERT_EQ(picture.pixel(i, y), White) << y;
        tallest = std::max(tallest, counts[i]);
        nonEmpty += counts[i] > 0;
    }
    EXPECT_GT(nonEmpty, 40); // the random ages spread the colony over 0..44 and beyond
    EXPECT_LT(tallest, 200); // so that heights are compared uncut
    for (int y = 0; y < 233; ++y) {
        ASSERT_EQ(picture.pixel(0, y), Black) << y;
        ASSERT_EQ(picture.pixel(255, y), Black) << y;
    }
}

TEST_F(Window, RemovalButtonsTakeAwayTheirAges)
{
    StopClock();
    for (int i = 0; i < 2; ++i)
        Click(form->Button3);
    Click(form->Button4);
    int32_t older = 0, outsideWar = 0;
    Kolonia->ForEachPerson([&](const T_PEOPLE* p) {
        outsideWar += !(17.0f < p->Age && p->Age < 25.0f);
        older += p->Age >= 20.0f && !(17.0f < p->Age && p->Age < 25.0f);
    });
    Click(form->Button7);
    Click(form->Button6);
    EXPECT_EQ(Label(), std::to_string(outsideWar));
    Click(form->Button8);
    Click(form->Button6);
    EXPECT_EQ(Label(), std::to_string(older));
}

// The next tick comes a full interval after this one's work ends, however long the work takes:
// right after a tick of tens of milliseconds the clock still has about 500 ms to go.
TEST_F(Window, ClockCountsItsIntervalFromTheEndOfASlowTick)
{
    StopClock();
    Kolonia->SetThreadBudget(1);
    Kolonia->DeathRate.fill(0.0f); // the colony keeps its size
    Kolonia->BirthRate.fill(0.0f);
    // Grows the colony by a million persons at a time until a tick takes 20 ms.
    bool slowEnough = false;
    for (int millions = 1; millions <= 8 && !slowEnough; ++millions) {
        for (int i = 0; i < 1000000; ++i) {
            auto* person = Kolonia->NewPerson();
            person->Age = 30.0f;
            Kolonia->AddPeople(person);
        }
        // One tick with the clock running: how long it took, and how long the clock had left
        // when it ended (a pause of the test after the tick is added back).
        const auto measure = [&] {
            form->Timer1->start();
            QElapsedTimer clock;
            clock.start();
            form->Timer1Timer();
            const qint64 tick = clock.elapsed();
            const int remaining = form->Timer1->remainingTime();
            const qint64 since = clock.elapsed() - tick;
            EXPECT_TRUE(form->Timer1->isActive());
            return std::pair<qint64, qint64>(tick, remaining + since);
        };
        auto [tick, left] = measure();
        if (tick < 20)
            continue;
        slowEnough = true;
        // Started before the work, the clock would have about 500 - tick left, on every tick. A
        // busy machine that pauses the test between the clock's start and the tick's end makes
        // one tick look so now and then: the best of a few ticks tells.
        for (int tries = 1; tries < 5 && left <= 500 - tick / 2; ++tries)
            std::tie(tick, left) = measure();
        EXPECT_GT(left, 500 - tick / 2)
            << "a tick of " << tick << " ms with " << millions << " million persons";
    }
    EXPECT_TRUE(slowEnough) << "no tick took 20 ms";
}

// Ticks in a child process whose data limit leaves no room for the tick's newborns: the tick
// fails, its error box is shown, and the clock must stay stopped. Returns what went wrong, or
// nothing.
std::string TickWithoutRoom(TForm1& form)
{
    // What the error box needs comes from memory the allocator already holds: a large block is
    // taken from the heap and given back without returning it to the system.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 1 << 30);
    const size_t room = 24 << 20;
    void* block = std::malloc(room);
    if (block == nullptr)
        return "no memory to begin with";
    std::memset(block, 1, room);
    std::free(block);
    // A first box, with room to spare, loads whatever a box needs.
    TSeenBox warmUp;
    CloseNextBox(warmUp);
    form.Guarded([] { throw std::runtime_error("warm-up"); });
    if (!warmUp.seen)
        return "no box for an error in a handler";

    // Writable memory may grow no further than it is now (VmData).
    std::ifstream status("/proc/self/status");
    uint64_t dataKiB = 0;
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmData:", 0) == 0)
            dataKiB = std::strtoull(line.c_str() + 7, nullptr, 10);
    if (dataKiB == 0)
        return "no VmData in /proc/self/status";
    rlimit old{};
    ::getrlimit(RLIMIT_DATA, &old);
    rlimit tight = old;
    tight.rlim_cur = dataKiB * 1024;
    if (::setrlimit(RLIMIT_DATA, &tight) != 0)
        return "cannot set the data limit";
    TSeenBox box;
    CloseNextBox(box);
    form.Timer1->start();
    form.Timer1Timer();
    ::setrlimit(RLIMIT_DATA, &old);
    if (!box.seen)
        return "the tick did not fail";
    if (box.text != "Out of memory.")
        return "the failed tick's box said \"" + box.text + "\"";
    if (box.text != "Out of memory.")
        return "the tick that ran out of memory said \"" + box.text + "\"";
    if (form.Timer1->isActive())
        return "the clock runs again after a tick that failed with \"" + box.text + "\"";
    return "";
}

TEST_F(Window, ClockStaysStoppedAfterATickThatFails)
{
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer ends the process at an allocation that fails";
#endif
    StopClock();
    Kolonia->SetThreadBudget(1); // no threads to start in the child
    Kolonia->DeathRate.fill(0.0f);
    // 1000 persons turning 17 with a birth weight of 10^8: a birth bound of 10^14, which from this
    // state gives about 20 million newborns, far more than the persons' memory holds in reserve.
    Kolonia->BirthRate[17] = 1.0e8f;
    for (int i = 0; i < 1000; ++i) {
        auto* person = Kolonia->NewPerson();
        person->Age = 16.0f;
        Kolonia->AddPeople(person);
    }
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(report[0]);
        const std::string failure = TickWithoutRoom(*form);
        const ssize_t written = ::write(report[1], failure.data(), failure.size());
        std::_Exit(failure.empty() && written == 0 ? 0 : 1);
    }
    ::close(report[1]);
    // The child's report ends when it does; one that hangs is stopped after a minute.
    std::string failure;
    char buffer[512];
    for (;;) {
        pollfd ready{report[0], POLLIN, 0};
        if (::poll(&ready, 1, 60000) == 0) {
            failure = "the child hung";
            ::kill(child, SIGKILL);
            break;
        }
        const ssize_t got = ::read(report[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        failure.append(buffer, static_cast<size_t>(got));
    }
    ::close(report[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << failure << " (status " << status << ")";
}

// A box no test waits for fails the test with its text and is closed, so the test goes on.
TEST(ErrorBoxes, AnUnexpectedBoxFailsTheTestAndCloses)
{
    EXPECT_NONFATAL_FAILURE(
        {
            QMessageBox box(QMessageBox::Critical, QStringLiteral("Kolonia"), QStringLiteral("Surprise."),
                            QMessageBox::Ok);
            box.exec();
        },
        "unexpected error box: Surprise.");
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
}

TEST_F(WindowWithFiles, ReadingWithoutAFileShowsTheErrorAndKeepsTheColony)
{
    StopClock();
    Click(form->Button3);
    Tick();
    const double lastYear = Kolonia->LastYear;
    const int32_t people = actions::Total(*Kolonia);
    ASSERT_FALSE(QFile::exists(QStringLiteral("kolon.txt")));

    TSeenBox box;
    CloseNextBox(box);
    Click(form->Button10);
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, "File not found.");
    EXPECT_EQ(box.title, actions::ErrorTitle(QCoreApplication::applicationFilePath().toStdString()));
    EXPECT_FALSE(box.title.empty());
    EXPECT_EQ(box.icon, QMessageBox::Critical);
    EXPECT_EQ(box.buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    EXPECT_EQ(Kolonia->LastYear, lastYear);
    Click(form->Button6);
    EXPECT_EQ(Label(), std::to_string(people));
    EXPECT_FALSE(QFile::exists(QStringLiteral("kolon.txt")));
}

TEST_F(Window, RunningOutOfMemoryShowsItsOwnMessage)
{
    StopClock();
    TSeenBox box;
    CloseNextBox(box);
    form->Guarded([] { throw std::bad_alloc(); }); // what a button's work may meet
    ASSERT_TRUE(box.seen);
    EXPECT_EQ(box.text, "Out of memory.");
}

TEST_F(WindowWithFiles, ErrorsInButtonsLeaveTheClockRunning)
{
    TSeenBox box;
    CloseNextBox(box);
    Click(form->Button10);
    ASSERT_TRUE(box.seen);
    EXPECT_TRUE(form->Timer1->isActive());
}

TEST_F(WindowWithFiles, WriteThenReadBringsTheColonyBack)
{
    StopClock();
    Click(form->Button3);
    Click(form->Button4);
    Tick();
    Click(form->Button6);
    const std::string people = Label();
    Click(form->Button9);
    ASSERT_TRUE(QFile::exists(QStringLiteral("kolon.txt")));
    Click(form->Button8);
    Click(form->Button3);
    Click(form->Button10);
    Click(form->Button6);
    EXPECT_EQ(Label(), people);
    EXPECT_EQ(Kolonia->LastYear, 1.0);
}

// A long save or load: nothing shows for the first second; then a progress dialog follows
// the work while the clock waits, and both end with the work.
TEST_F(Window, LongFileWorkShowsProgressWhileTheClockWaits)
{
    ASSERT_TRUE(form->Timer1->isActive());
    {
        TLongFileWork work(form.get(), form->Timer1, "Читать");
        const TFileProgress progress = work.Progress();
        progress(0.1);
        EXPECT_FALSE(work.Shown());
        EXPECT_TRUE(form->Timer1->isActive());
        std::this_thread::sleep_for(std::chrono::milliseconds(TLongFileWork::ShowAfterMs + 100));
        progress(0.5);
        ASSERT_TRUE(work.Shown());
        EXPECT_FALSE(form->Timer1->isActive());
        auto* dialog = form->findChild<QProgressDialog*>();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_EQ(dialog->value(), TLongFileWork::Steps / 2);
        EXPECT_EQ(dialog->labelText().toStdString(), "Читать");
        progress(1.0);
        EXPECT_EQ(dialog->value(), TLongFileWork::Steps);
    }
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);

    // A clock that was stopped stays stopped.
    StopClock();
    {
        TLongFileWork work(form.get(), form->Timer1, "Писать");
        std::this_thread::sleep_for(std::chrono::milliseconds(TLongFileWork::ShowAfterMs + 100));
        work.Progress()(0.5);
        EXPECT_TRUE(work.Shown());
    }
    EXPECT_FALSE(form->Timer1->isActive());
}

} // namespace
