// The overview window beside Form1: opened by right-click on the picture and by F2, live on every
// tick, driving Form1's clock (pause, one tick now, pace), and leaving Form1 exactly as it was.
#include "Unit1.h"
#include "overview.h"

#include "actions.h"
#include "chartfiles.h"
#include "error_boxes.h"
#include "language.h"
#include "random.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QScreen>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

class Overview : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(folder.isValid());
        previous = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(folder.path()));
        form = std::make_unique<TForm1>();
        form->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
    }
    void TearDown() override
    {
        form.reset();
        QDir::setCurrent(previous);
    }

    TOverview* Open()
    {
        form->ShowOverview();
        TOverview* overview = form->Overview();
        EXPECT_NE(overview, nullptr);
        if (overview != nullptr) {
            EXPECT_TRUE(QTest::qWaitForWindowExposed(overview));
        }
        return overview;
    }
    static void Click(QPushButton* button) { QTest::mouseClick(button, Qt::LeftButton); }
    // One tick of the clock's own, run by hand in a test that stopped the clock. The tick starts
    // the clock again at its end; stopped once more, no real tick joins in while a slow machine
    // keeps the test waiting (opening the overview, a save or a load runs the event loop).
    void Tick() const
    {
        form->Timer1Timer();
        form->Timer1->stop();
    }
    double Year() const { return Kolonia->LastYear; }

    // What a user sees and reaches of Form1: its place, its controls' places and captions, its
    // Tab order and its picture.
    struct TFace {
        QRect frame;
        std::vector<QRect> places;
        std::vector<QString> captions;
        std::vector<QWidget*> tabOrder;
        QImage picture;
        bool operator==(const TFace&) const = default;
    };
    TFace Face() const
    {
        TFace face;
        face.frame = form->frameGeometry();
        for (QWidget* child : form->findChildren<QWidget*>()) {
            face.places.push_back(child->geometry());
            if (auto* button = qobject_cast<QPushButton*>(child))
                face.captions.push_back(button->text());
        }
        face.captions.push_back(form->Label1->text());
        QWidget* widget = form->Button1;
        do {
            if (widget->focusPolicy() & Qt::TabFocus)
                face.tabOrder.push_back(widget);
            widget = widget->nextInFocusChain();
        } while (widget != form->Button1 && face.tabOrder.size() < 50);
        face.picture = form->grab().toImage();
        return face;
    }

    QTemporaryDir folder;
    QString previous;
    std::unique_ptr<TForm1> form;
};

TEST_F(Overview, F2OnForm1OpensItAndAgainBringsTheSameOne)
{
    form->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    EXPECT_EQ(form->Overview(), nullptr);
    QTest::keyClick(form->Button1, Qt::Key_F2);
    TOverview* overview = form->Overview();
    ASSERT_NE(overview, nullptr);
    EXPECT_TRUE(overview->isVisible());
    EXPECT_TRUE(overview->isWindow());
    EXPECT_EQ(overview->windowTitle().toStdString(), "Обзор");
    QTest::keyClick(form.get(), Qt::Key_F2);
    EXPECT_EQ(form->Overview(), overview);
}

TEST_F(Overview, RightClickOnThePictureOffersIt)
{
    EXPECT_EQ(form->Image1->contextMenuPolicy(), Qt::ActionsContextMenu);
    // The menu runs its own event loop; it is read and answered from inside it.
    QString offered;
    QTimer::singleShot(0, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        ASSERT_NE(menu, nullptr);
        for (QAction* action : menu->actions())
            offered += action->text();
        QTest::keyClick(menu, Qt::Key_Down);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    const QPoint middle = form->Image1->rect().center();
    QContextMenuEvent event(QContextMenuEvent::Mouse, middle, form->Image1->mapToGlobal(middle));
    QApplication::sendEvent(form->Image1, &event);
    EXPECT_EQ(offered.toStdString(), "Обзор…");
    ASSERT_NE(form->Overview(), nullptr);
    EXPECT_TRUE(form->Overview()->isVisible());
}

TEST_F(Overview, ShowsTheYearAndCountsOnEveryTick)
{
    form->Timer1->stop();
    Click(form->Button3);
    TOverview* overview = Open();
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->YearLabel->text().toStdString(), "Год 0");
    EXPECT_EQ(overview->MenLabel->text().toStdString(), "Мужчин: 264");
    EXPECT_EQ(overview->WomenLabel->text().toStdString(), "Женщин: 236");
    EXPECT_EQ(overview->TotalLabel->text().toStdString(), "Всего: 500");
    Tick();
    EXPECT_EQ(overview->YearLabel->text().toStdString(), "Год 1");
    EXPECT_EQ(overview->TotalLabel->text().toStdString(),
              "Всего: " + std::to_string(actions::Total(*Kolonia)));
    // Its series begins when it opens: that moment and each tick since.
    const std::vector<charts::TPopulationPoint> points = overview->Series().Points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[0].Year, 0.0);
    EXPECT_FALSE(points[0].Stepped);
    EXPECT_EQ(points[1].Year, 1.0);
    EXPECT_EQ(points[1].Total, points[0].Total - points[1].Deaths + points[1].Births);
}

TEST_F(Overview, PauseStopsTheClockAndResumeStartsIt)
{
    TOverview* overview = Open();
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->PauseButton->text().toStdString(), "Пауза");
    overview->PaceBox->setCurrentIndex(4);
    overview->PaceBox->activated(4); // 10 ticks a second, so that a pause shows soon
    Click(overview->PauseButton);
    EXPECT_FALSE(form->Timer1->isActive());
    EXPECT_EQ(overview->PauseButton->text().toStdString(), "Продолжить");
    const double year = Year();
    QTest::qWait(600);
    EXPECT_EQ(Year(), year);

    Click(overview->PauseButton);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_EQ(overview->PauseButton->text().toStdString(), "Пауза");
    EXPECT_TRUE(QTest::qWaitFor([&] { return Year() >= year + 2; }, 5000));
}

TEST_F(Overview, OneTickNowAdvancesOneYearAndKeepsTheClocksState)
{
    TOverview* overview = Open();
    ASSERT_NE(overview, nullptr);
    Click(overview->PauseButton);
    const double year = Year();
    Click(overview->StepButton);
    EXPECT_EQ(Year(), year + 1);
    EXPECT_FALSE(form->Timer1->isActive()); // paused stays paused
    EXPECT_EQ(overview->YearLabel->text().toStdString(), "Год " + std::to_string(static_cast<int>(year + 1)));

    // While the clock runs, the tick is the clock's own: the next comes a full interval later.
    Click(overview->PauseButton);
    QTest::qWait(200);
    const double running = Year();
    Click(overview->StepButton);
    QElapsedTimer since;
    since.start();
    const int remaining = form->Timer1->remainingTime();
    EXPECT_EQ(Year(), running + 1);
    EXPECT_TRUE(form->Timer1->isActive());
    EXPECT_GT(remaining + since.elapsed(), 400); // a pause of the test after the click added back
}

TEST_F(Overview, PaceSetsTheClocksIntervalAndClosingKeepsIt)
{
    TOverview* overview = Open();
    ASSERT_NE(overview, nullptr);
    ASSERT_EQ(overview->PaceBox->count(), 5);
    EXPECT_EQ(overview->PaceBox->currentIndex(), TOverview::DefaultPace);
    EXPECT_EQ(form->Timer1->interval(), 500);
    const std::pair<int, int> paces[] = {{0, 2000}, {1, 1000}, {3, 200}, {4, 100}, {2, 500}, {4, 100}};
    for (const auto& [index, interval] : paces) {
        overview->PaceBox->setCurrentIndex(index);
        overview->PaceBox->activated(index);
        EXPECT_EQ(form->Timer1->interval(), interval) << overview->PaceBox->itemText(index).toStdString();
        EXPECT_TRUE(form->Timer1->isActive());
    }
    EXPECT_EQ(overview->PaceBox->itemText(0).toStdString(), "0,5 шага в секунду");
    EXPECT_EQ(overview->PaceBox->itemText(4).toStdString(), "10 шагов в секунду");
    // At ten a second, ticks come much faster than at the clock's own pace.
    const double year = Year();
    EXPECT_TRUE(QTest::qWaitFor([&] { return Year() >= year + 5; }, 2000));

    // Closing it changes nothing; opened again it shows the pace the clock has.
    overview->close();
    QTest::qWait(0);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(form->Overview(), nullptr);
    EXPECT_EQ(form->Timer1->interval(), 100);
    EXPECT_TRUE(form->Timer1->isActive());
    overview = Open();
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->PaceBox->currentIndex(), 4);
}

TEST_F(Overview, LoadingAColonyStartsANewSeries)
{
    form->Timer1->stop();
    Click(form->Button3);
    Tick();
    Click(form->Button9); // kolon.txt of year 1
    TOverview* overview = Open();
    ASSERT_NE(overview, nullptr);
    for (int i = 0; i < 3; ++i)
        Tick();
    EXPECT_EQ(overview->Series().Points().size(), 4u);
    Click(form->Button10);
    std::vector<charts::TPopulationPoint> points = overview->Series().Points();
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].Year, 1.0);
    EXPECT_EQ(points[0].Total, actions::Total(*Kolonia));
    EXPECT_EQ(overview->YearLabel->text().toStdString(), "Год 1");

    // A load that fails changes nothing, the series included.
    Tick();
    ASSERT_TRUE(QFile::remove(QStringLiteral("kolon.txt")));
    TSeenBox box;
    CloseNextBox(box);
    Click(form->Button10);
    EXPECT_EQ(box.text, "File not found.");
    points = overview->Series().Points();
    ASSERT_EQ(points.size(), 2u);
    EXPECT_EQ(points[1].Year, 2.0);
}

TEST_F(Overview, Form1IsTheSameWithTheOverviewOpenOrClosed)
{
    form->Timer1->stop();
    Click(form->Button3);
    Click(form->Button4);
    for (int i = 0; i < 5; ++i)
        Tick();
    const TFace closed = Face();
    TOverview* overview = Open();
    ASSERT_NE(overview, nullptr);
    form->activateWindow();
    EXPECT_TRUE(Face() == closed);
    // Both see the same tick: Form1's picture as it would be without the overview.
    Tick();
    const TFace ticked = Face();
    overview->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(Face() == ticked);
    EXPECT_EQ(closed.frame, QRect(192, 107, 544, 375));
}

// Closing Form1 ends the program as before, even with the overview still open: the event loop
// quits (status 0) instead of running on until the safety timer's status 7.
TEST_F(Overview, ClosingForm1WithTheOverviewOpenEndsTheEventLoop)
{
    ASSERT_NE(Open(), nullptr);
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    QTimer::singleShot(0, form.get(), [this] { form->close(); });
    QTimer::singleShot(5000, [] { QCoreApplication::exit(7); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(form->Overview(), nullptr); // the quit closed it as well
}

// Where the overview opens: beside Form1 while the screen's free area has room, never beyond it.
TEST(OverviewPlace, LiesInTheAvailableAreaBesideForm1)
{
    const QRect form(192, 107, 544, 375); // Form1's frame; right() is 735, bottom() 481
    struct TCase {
        const char* name;
        QRect available;
        QSize size;
        QRect place;
    };
    const TCase cases[] = {
        {"room on the right", QRect(0, 0, 1800, 700), QSize(1000, 460), QRect(743, 107, 1000, 460)},
        {"just room on the right", QRect(0, 0, 1743, 700), QSize(1000, 460), QRect(743, 107, 1000, 460)},
        {"a 1600 x 1200 screen: below", QRect(0, 0, 1600, 1200), QSize(1000, 460),
         QRect(192, 489, 1000, 460)},
        {"below, moved left to fit", QRect(0, 0, 1100, 1200), QSize(1000, 460), QRect(100, 489, 1000, 460)},
        {"on the left", QRect(-1300, 0, 2036, 700), QSize(1000, 460), QRect(-816, 107, 1000, 460)},
        {"above", QRect(0, -600, 1100, 1090), QSize(1000, 460), QRect(100, -361, 1000, 460)},
        {"a panel at the top: moved down", QRect(0, 200, 1800, 900), QSize(1000, 460),
         QRect(743, 200, 1000, 460)},
        {"no room anywhere: over Form1", QRect(0, 0, 1280, 720), QSize(1000, 460),
         QRect(280, 107, 1000, 460)},
        {"larger than the area: cut to it", QRect(0, 0, 800, 400), QSize(1000, 460), QRect(0, 0, 800, 400)},
    };
    for (const TCase& c : cases) {
        const QRect place = TOverview::PlaceBeside(form, c.size, c.available);
        EXPECT_EQ(place, c.place) << c.name;
        EXPECT_TRUE(c.available.contains(place)) << c.name;
    }
}

// Opened on a screen too narrow for it beside Form1, the overview still lies within the screen.
TEST_F(Overview, OpensWithinTheScreensAvailableArea)
{
    TOverview* overview = Open();
    ASSERT_NE(overview, nullptr);
    const QRect available = form->screen()->availableGeometry();
    EXPECT_TRUE(available.contains(overview->frameGeometry()))
        << "the overview at " << overview->frameGeometry().x() << "," << overview->frameGeometry().y() << " "
        << overview->frameGeometry().width() << "x" << overview->frameGeometry().height() << " on "
        << available.width() << "x" << available.height();
}

// The overview in English: its title, counts, controls and paces, and Form1's entry to it, from
// the build's translation, installed before Form1 is made; Form1's own captions stay as they are.
class EnglishOverview : public Overview {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(charts::InstallTranslation(language::TLanguage::English, Folders()));
        Overview::SetUp();
    }
    void TearDown() override
    {
        Overview::TearDown();
        charts::InstallTranslation(language::TLanguage::Russian, Folders());
    }
    static QStringList Folders() { return {QStringLiteral(KOLONIA_TRANSLATIONS_BUILD_DIR)}; }
};

TEST_F(EnglishOverview, SpeaksEnglishAndForm1StaysRussian)
{
    form->Timer1->stop();
    Click(form->Button3);
    TOverview* overview = Open();
    ASSERT_NE(overview, nullptr);
    EXPECT_EQ(overview->windowTitle().toStdString(), "Overview");
    EXPECT_EQ(form->OverviewAction->text().toStdString(), "Overview…");
    EXPECT_EQ(overview->YearLabel->text().toStdString(), "Year 0");
    EXPECT_EQ(overview->MenLabel->text().toStdString(), "Men: 264");
    EXPECT_EQ(overview->WomenLabel->text().toStdString(), "Women: 236");
    EXPECT_EQ(overview->TotalLabel->text().toStdString(), "Total: 500");
    EXPECT_EQ(overview->StepButton->text().toStdString(), "One step");
    EXPECT_EQ(overview->PauseButton->text().toStdString(), "Resume");
    Click(overview->PauseButton);
    EXPECT_EQ(overview->PauseButton->text().toStdString(), "Pause");
    std::vector<std::string> paces;
    for (int i = 0; i < overview->PaceBox->count(); ++i)
        paces.push_back(overview->PaceBox->itemText(i).toStdString());
    EXPECT_EQ(paces, (std::vector<std::string>{"0.5 steps a second", "1 step a second", "2 steps a second",
                                               "5 steps a second", "10 steps a second"}));
    // Form1 is the same window in every language.
    EXPECT_EQ(form->windowTitle().toStdString(), "Form1");
    EXPECT_EQ(form->Button3->text().toStdString(), "\"Родить\" 500 ч.");
    EXPECT_EQ(form->Button4->text().toStdString(), "Присвоить случайный возраст");
    EXPECT_EQ(form->Button6->text().toStdString(), "Всего");

    // Back to Russian: an overview opened afresh speaks Russian, with its Russian paces.
    overview->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    ASSERT_TRUE(charts::InstallTranslation(language::TLanguage::Russian, Folders()));
    TOverview* russian = Open();
    ASSERT_NE(russian, nullptr);
    EXPECT_EQ(russian->windowTitle().toStdString(), "Обзор");
    EXPECT_EQ(russian->YearLabel->text().toStdString(), "Год 0");
    EXPECT_EQ(russian->PaceBox->itemText(0).toStdString(), "0,5 шага в секунду");
    EXPECT_EQ(russian->PaceBox->itemText(1).toStdString(), "1 шаг в секунду");
    EXPECT_EQ(russian->PaceBox->itemText(4).toStdString(), "10 шагов в секунду");
}

} // namespace
