// The clock's and the buttons' work on the colony, and the error box's text and title.
#include "actions.h"

#include "fileerror.h"
#include "literal_step.h"
#include "random.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <new>
#include <set>
#include <stdexcept>
#include <string>

#include <unistd.h>

namespace {

// Gives each test a colony of its own, people of chosen ages, and the ages as a multiset, so that
// comparisons ignore list order but still notice a missing or doubled person.
class Actions : public testing::Test {
protected:
    // A person of the given age and sex, drawn like any other.
    void Add(float age, uint8_t sex = 0)
    {
        auto* person = kolonia.NewPerson();
        // Age and sex are set before AddPeople, so the colony takes the person in with the final
        // values.
        person->Age = age;
        person->Sex = sex;
        kolonia.AddPeople(person);
    }
    std::multiset<float> Ages() const
    {
        std::multiset<float> ages;
        kolonia.ForEachPerson([&](const T_PEOPLE* p) { ages.insert(p->Age); });
        return ages;
    }

    T_KOLONIA kolonia;
};

TEST_F(Actions, TickDrawsTheColonyAsItWasThenStepsIt)
{
    actions::Birth(kolonia);
    actions::RandomAge(kolonia);
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    for (int tick = 0; tick < 30; ++tick) {
        SCOPED_TRACE(tick);
        int32_t columns[256];
        // Taken before Tick, because the picture shows the colony as it was before the step;
        // counting afterwards would include that step's ageing, deaths and births.
        LiteralColumns(kolonia, columns);
        const size_t before = kolonia.PeopleList.Count;
        const TStepCounts counts = actions::Tick(kolonia, image);
        EXPECT_EQ(kolonia.LastYear, tick + 1.0);
        EXPECT_EQ(static_cast<int64_t>(before) - counts.Deaths + counts.Births,
                  static_cast<int64_t>(kolonia.PeopleList.Count));
        // Columns 0 and 255 are left out because the frame's sides make them black from top to
        // bottom. A count of 5 gives 5 bar pixels and 1 of frame, so 6; a count of 200 fills y =
        // 200 to 1 and gives 201; from 201 up the bar covers the frame's pixel too and the total
        // stays 201.
        for (int i = 1; i < 255; ++i) {
            int black = 0;
            for (int y = 0; y < 233; ++y)
                black += image.Pixel(i, y) == clBlack;
            // The bar's pixels from y = 200 up, and the frame's top line unless the bar reaches it.
            ASSERT_EQ(black, columns[i] >= 201 ? 201 : columns[i] + 1) << "column " << i;
        }
        for (int y = 0; y < 233; ++y) {
            ASSERT_EQ(image.Pixel(0, y), clBlack);
            ASSERT_EQ(image.Pixel(255, y), clBlack);
            ASSERT_EQ(image.Pixel(256, y), clWhite) << "the last column is never painted";
        }
    }
}

TEST_F(Actions, TickMatchesTheLiteralStep)
{
    T_KOLONIA literal;
    actions::Birth(kolonia);
    actions::RandomAge(kolonia);
    actions::Birth(literal);
    actions::RandomAge(literal);
    // Both colonies must start from the same generator state, or a difference at the end would say
    // nothing about the step.
    ASSERT_EQ(literal.Random(), kolonia.Random());
    TCanvas image(actions::ImageWidth, actions::ImageHeight);
    for (int tick = 0; tick < 20; ++tick)
        actions::Tick(kolonia, image);
    for (int tick = 0; tick < 20; ++tick)
        LiteralStep(literal, 1.0f);
    // Comparing the generators as well catches a step that draws differently yet happens to leave
    // the same ages.
    EXPECT_EQ(literal.Random(), kolonia.Random());
    std::multiset<float> literalAges;
    literal.ForEachPerson([&](const T_PEOPLE* p) { literalAges.insert(p->Age); });
    EXPECT_EQ(Ages(), literalAges);
}

TEST_F(Actions, CountsBySex)
{
    Add(3, 1);
    Add(4, 0);
    Add(5, 1);
    Add(6, 7); // only a loaded file can hold such a sex; it counts in neither
    // Sex 1 counts as a man and 0 as a woman; the total is 3 although the list holds four people.
    EXPECT_EQ(actions::Men(kolonia), 2);
    EXPECT_EQ(actions::Women(kolonia), 1);
    EXPECT_EQ(actions::Total(kolonia), 3);
}

TEST_F(Actions, BirthAddsFiveHundredNewbornsWithThreeDrawsEach)
{
    actions::Birth(kolonia);
    EXPECT_EQ(kolonia.PeopleList.Count, 500u);
    // The split is exact because a new colony's generator starts from state 0, which makes the
    // draws the same on every run.
    EXPECT_EQ(actions::Men(kolonia), 264);
    EXPECT_EQ(actions::Women(kolonia), 236);
    const std::multiset<float> ages = Ages();
    EXPECT_EQ(ages.count(0.0f), 500u);
    // Replays the generator by itself: 500 people at three draws each are 1500 steps, with
    // uint32_t wrapping modulo 2^32. The first step gives 1, the second 134775814.
    uint32_t expected = 0;
    for (int i = 0; i < 1500; ++i)
        expected = expected * 134775813u + 1u;
    EXPECT_EQ(kolonia.Random().State(), expected);
}

TEST_F(Actions, RandomAgeGivesWholeAgesUpTo44WithOneDrawEach)
{
    // RandomAge cannot produce 100.5, so a person it skipped would be noticed.
    for (int i = 0; i < 2000; ++i)
        Add(100.5f);
    // Read after the people are added, so that only RandomAge's own draws are replayed below.
    const uint32_t start = kolonia.Random().State();
    actions::RandomAge(kolonia);
    uint32_t state = start;
    bool sawZero = false, saw44 = false;
    kolonia.ForEachPerson([&](const T_PEOPLE* p) {
        state = state * 134775813u + 1u;
        // The high 32 bits of 45 * state scale the state to 0..44: a state of 2^31 gives 22, and
        // the largest state gives 44. The 64-bit factor keeps the product from wrapping.
        EXPECT_EQ(p->Age, static_cast<float>((uint64_t{45} * state) >> 32));
        sawZero |= p->Age == 0.0f;
        saw44 |= p->Age == 44.0f;
    });
    EXPECT_EQ(kolonia.Random().State(), state);
    EXPECT_TRUE(sawZero && saw44);
}

TEST_F(Actions, WarAndChildrenKeepTheirBoundaryAges)
{
    // War takes 17.5 to 24.99 from this list but leaves exactly 17.0 and 25.0. Children then takes
    // 0.0, 16.9 and 17.0, so between them the two actions leave no gap at 17. A second call of
    // Children finds nobody and must change nothing.
    for (float age : {0.0f, 16.9f, 17.0f, 17.5f, 18.0f, 19.99f, 20.0f, 24.5f, 24.99f, 25.0f, 60.0f})
        Add(age);
    actions::War(kolonia);
    EXPECT_EQ(Ages(), (std::multiset<float>{0.0f, 16.9f, 17.0f, 25.0f, 60.0f}));
    actions::Children(kolonia);
    EXPECT_EQ(Ages(), (std::multiset<float>{25.0f, 60.0f}));
    actions::Children(kolonia);
    EXPECT_EQ(kolonia.PeopleList.Count, 2u);
}

TEST_F(Actions, RemovalsEmptyAWholeListAndKeepItsLinks)
{
    // 17 people are 19 and 33 are 21, all of them ages War removes, so the first, the last and
    // neighbouring elements all go in one pass.
    for (int i = 0; i < 50; ++i)
        Add(static_cast<float>(i % 3 == 0 ? 19 : 21));
    actions::War(kolonia);
    EXPECT_EQ(kolonia.PeopleList.Count, 0u);
    EXPECT_EQ(kolonia.PeopleList.First, nullptr);
    EXPECT_EQ(kolonia.PeopleList.Last, nullptr);
    // Adding to the emptied list shows that its ends were reset properly; the newborns, all aged
    // 0, are then removed by Children.
    actions::Birth(kolonia);
    actions::Children(kolonia);
    EXPECT_EQ(kolonia.PeopleList.Count, 0u);
}

// Runs each test inside a folder of its own, since Read and Write take no path and use the current
// folder.
class ActionsOnFiles : public Actions {
protected:
    void SetUp() override
    {
        Actions::SetUp();
        // The process id and the test's name keep tests that run at the same time in separate
        // processes out of each other's kolon.txt.
        folder = std::filesystem::temp_directory_path() /
                 ("kolonia-actions-" + std::to_string(::getpid()) + "-" +
                  testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(folder);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
    }
    void TearDown() override
    {
        // The current folder belongs to the whole process, so it is put back before the folder is
        // deleted and before the next test starts.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
    }
    std::filesystem::path folder, previous;
};

TEST_F(ActionsOnFiles, WriteAndReadUseKolonTxtInTheCurrentFolder)
{
    actions::Birth(kolonia);
    actions::RandomAge(kolonia);
    actions::Write(kolonia);
    ASSERT_TRUE(std::filesystem::exists(folder / "kolon.txt"));
    T_KOLONIA loaded;
    actions::Read(loaded);
    EXPECT_EQ(actions::Total(loaded), 500);
    std::multiset<float> loadedAges;
    loaded.ForEachPerson([&](const T_PEOPLE* p) { loadedAges.insert(p->Age); });
    // RandomAge left whole ages from 0 to 44, so they can be compared exactly after the trip
    // through the file.
    EXPECT_EQ(loadedAges, Ages());
}

TEST_F(ActionsOnFiles, ReadingAMissingFileSaysSoAndKeepsTheColony)
{
    actions::Birth(kolonia);
    try {
        actions::Read(kolonia);
        FAIL() << "no error";
    } catch (const TKolonFileError& error) {
        EXPECT_EQ(error.Code, 2);
        EXPECT_EQ(actions::ErrorText(error), "File not found.");
    }
    // The failed read must leave the 500 people already there.
    EXPECT_EQ(actions::Total(kolonia), 500);
}

// An input and the text expected from it; the title test puts a program path in `message`.
struct TTextCase {
    const char* message;
    const char* shown;
};

// The last byte decides: a full stop follows when its code is above 46, that of '.'. Bytes must
// compare as unsigned, or the Cyrillic case would look negative and get none. An empty message has
// no last byte and stays empty.
TEST(ErrorBox, FullStopIsAddedAfterCharactersAboveTheFullStop)
{
    const TTextCase cases[] = {
        {"File not found", "File not found."},
        {"", ""},
        {"Done.", "Done."},
        {"Oops!", "Oops!"}, // '!' is 33
        {"a,", "a,"},       // 44
        {"a-", "a-"},       // 45
        {"a/", "a/."},      // 47, the first code above '.'
        {"Error 5", "Error 5."},
        {"ошибка", "ошибка."}, // UTF-8 bytes lie above 127
        {"two\nlines", "two\nlines."},
        {"tab\t", "tab\t"},
    };
    for (const TTextCase& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(actions::ErrorText(std::runtime_error(c.message)), c.shown);
    }
}

TEST(ErrorBox, RunningOutOfMemoryAnywhereShowsAsInALoad)
{
    // Stays empty if ThrowOutOfMemory does not throw, and the first check below then fails.
    std::string loadText;
    try {
        ThrowOutOfMemory();
    } catch (const TKolonFileError& error) {
        loadText = actions::ErrorText(error);
    }
    EXPECT_EQ(loadText, "Out of memory.");
    EXPECT_EQ(actions::ErrorText(std::bad_alloc()), loadText);
    EXPECT_EQ(actions::ErrorText(std::bad_array_new_length()), loadText);
}

// The folders go first, then everything from the first dot of what is left, so the dot in
// "kolonia-1.2" does no harm and ".hidden" leaves nothing. The first letter keeps its case and the
// rest become lower case: "KOLONIA" gives "Kolonia", "kOLONIA" gives "kolonia".
TEST(ErrorBox, TitleIsTheProgramNameCutAtItsFirstDot)
{
    const TTextCase cases[] = {
        {"/usr/bin/kolonia", "kolonia"},
        {"build/release/KOLONIA", "Kolonia"},
        {"C:/Programs/KOLONIA.EXE", "Kolonia"},
        {"/opt/kolonia-1.2/Kolonia.bin.old", "Kolonia"},
        {"Ui_Window_Tests", "Ui_window_tests"},
        {"/usr/bin/.hidden", ""},
        {"/usr/bin/", ""},
        {"", ""},
        {"kOLONIA", "kolonia"},
    };
    for (const TTextCase& c : cases) {
        SCOPED_TRACE(c.message);
        EXPECT_EQ(actions::ErrorTitle(c.message), c.shown);
    }
}

} // namespace
