// Saving and loading the colony file: its exact bytes, the load's rules, and what every failure
// leaves behind.
#include "file_support.h"
#include "fileerror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <grp.h>
#include <limits>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The tests here save colonies to a scratch folder, load hand-written texts and provoke failures,
// then compare exact bytes, the names left in the folder and the colony's state before and after.
// The ColonyFile fixture gives each test its own folder and target path, turns a raised file error
// into its text and can run a check without root's rights. MountedColonyFile builds on it and
// moves the target onto a small file system of its own. Process-wide settings such as resource
// limits, the umask and signal handling are put back before the results are checked.
const std::string NewColonyText = Cp1251("0 0 0 Квадрант\r\n"
                                         "0 0 0 сектор\r\n"
                                         "0 0 объект,владелец\r\n"
                                         " 0.00000000000000E+0000 последний год\r\n"
                                         "0 количество зданий\r\n"
                                         "0 количество людей\r\n"
                                         "0 количество ресурсов\r\n"
                                         "0 количество механизмов\r\n"
                                         "0 количество законов\r\n");

// GoogleTest builds a new fixture for each test, so no test sees files another one left. FailureOf
// and Names turn outcomes into plain strings, so that a mismatch prints both the expected and the
// actual text.
class ColonyFile : public ::testing::Test {
protected:
    // The failure a call raises, as the error box shows it.
    template <typename Call> static std::string FailureOf(Call call)
    {
        // Only TKolonFileError is turned into text. An exception of another type passes through
        // and fails the test, so a wrong error class cannot pass for the right message.
        try {
            call();
        } catch (const TKolonFileError& error) {
            return error.what();
        }
        return "no failure";
    }

    // The names in a folder, sorted, each followed by a blank.
    static std::string Names(const std::filesystem::path& folder)
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder))
            names.push_back(entry.path().filename().string());
        // A directory iterator gives entries in no fixed order; without the sort the comparisons
        // with a literal list would depend on the file system.
        std::sort(names.begin(), names.end());
        std::string all;
        for (const std::string& name : names)
            all += name + " ";
        return all;
    }
    std::string Names() const { return Names(dir.Path()); }

    // Runs `check` as a user without privileges, since permission bits bind nobody else; as root,
    // in a child process that gives up root first. `check` returns what went wrong, or nothing.
    void AsUnprivilegedUser(const std::function<std::string()>& check)
    {
        // Without root the permission bits already bind this process, so the check runs right here
        // and needs no child.
        if (::geteuid() != 0) {
            EXPECT_EQ(check(), "");
            return;
        }
        // The order inside the child matters: the folder is handed over while root still may do
        // so, and the groups go before the user id, since after setuid the process may no longer
        // change them. The check's message goes to stderr, which GoogleTest shows when the exit
        // code is not 0; the empty pattern accepts whatever was printed.
        EXPECT_EXIT(
            {
                const uid_t nobody = 65534;
                if (::chown(dir.Path().c_str(), nobody, nobody) != 0 || ::setgroups(0, nullptr) != 0 ||
                    ::setgid(nobody) != 0 || ::setuid(nobody) != 0) {
                    std::fprintf(stderr, "cannot become an unprivileged user\n");
                    // Code 2 tells a child that could not drop root from one whose check failed,
                    // which ends with 1. _Exit leaves at once, without the exit handlers copied
                    // from the parent.
                    std::_Exit(2);
                }
                const std::string failure = check();
                std::fprintf(stderr, "%s\n", failure.c_str());
                std::_Exit(failure.empty() ? 0 : 1);
            },
            ::testing::ExitedWithCode(0), "");
    }

    // Must stay declared before the path below, whose initializer uses it: members are initialized
    // in the order of their declaration.
    TScratchDir dir;
    std::string file = dir / "kolon.txt";
};

TEST_F(ColonyFile, NewColonyIsSavedAsNineLines)
{
    T_KOLONIA colony;
    colony.SaveToFile(file);
    EXPECT_EQ(ReadAll(file), NewColonyText);
    EXPECT_EQ(Names(), "kolon.txt ");
}

TEST_F(ColonyFile, FirstPersonIsSavedAsThreeLines)
{
    T_KOLONIA colony;
    colony.AddPeople(colony.NewPerson());
    colony.SaveToFile(file);
    const std::string bytes = ReadAll(file);
    const std::string people = Cp1251("1 количество людей\r\n");
    // The count line marks where the list of persons starts, so the bytes right after it must be
    // the first person's three lines.
    const std::size_t at = bytes.find(people);
    ASSERT_NE(at, std::string::npos);
    const std::string person = "0  0.00000000000000E+0000 0  1.00000000000000E+0000\r\n"
                               "4 44\r\n"
                               "0 0 0 0\r\n";
    EXPECT_EQ(bytes.substr(at + people.size(), person.size()), person);
}

// Every member and value comes back: integers exactly, reals as their 15-digit text reads back.
TEST_F(ColonyFile, RoundTripsEveryMemberAndValue)
{
    T_KOLONIA saved;
    FillSample(saved);
    saved.SaveToFile(file);
    const std::string bytes = ReadAll(file);

    // The colony loaded into already holds a person and a unit. If the load appended instead of
    // replacing, the counts below would be 5 persons and 2 units, not 4 and 1.
    T_KOLONIA loaded;
    loaded.AddPeople(loaded.NewPerson());
    loaded.AddUnit(new T_UNIT(1));
    loaded.LoadFromFile(file);

    EXPECT_EQ(Text(loaded), bytes);
    EXPECT_EQ(0, std::memcmp(loaded.Quadrant, saved.Quadrant, 3));
    EXPECT_EQ(0, std::memcmp(loaded.Sector, saved.Sector, 3));
    EXPECT_EQ(loaded.ObjectId, saved.ObjectId);
    EXPECT_EQ(loaded.OwnerId, saved.OwnerId);
    // Gives the double that a value becomes after being written and read back. Fifteen digits do
    // not hold every double, so the doubles are compared with this and not with the original.
    // from_chars accepts no leading blank, hence the step over the one FormatReal may put first.
    auto asWritten = [](double value) {
        char text[32];
        double back = 0;
        const char* end = FormatReal(text, value);
        // The largest double is written rounded up, and reads back as itself.
        if (std::from_chars(text + (text[0] == ' '), end, back).ec == std::errc::result_out_of_range)
            return std::copysign(std::numeric_limits<double>::max(), value);
        return back;
    };
    EXPECT_EQ(loaded.LastYear, asWritten(saved.LastYear));
    ASSERT_EQ(loaded.BildList.Count, 3);
    ASSERT_EQ(loaded.PeopleList.Count, 4);
    ASSERT_EQ(loaded.ResursList.Count, 2);
    ASSERT_EQ(loaded.UnitList.Count, 1);
    ASSERT_EQ(loaded.ZakonList.Count, 1);
    // Both lists are walked in step and only the saved one is tested for its end; the asserted
    // counts above are what keeps the other pointer from running out early. Members match by
    // position, so a changed order fails too.
    for (auto *a = saved.BildList.First, *b = loaded.BildList.First; a != nullptr; a = a->Next, b = b->Next) {
        const auto& x = *static_cast<T_BILD*>(a);
        const auto& y = *static_cast<T_BILD*>(b);
        EXPECT_EQ(std::tie(x.Kind, x.Int1, x.Int2, x.Real1, x.Real2),
                  std::tie(y.Kind, y.Int1, y.Int2, y.Real1, y.Real2));
    }
    for (auto *a = saved.PeopleList.First, *b = loaded.PeopleList.First; a != nullptr;
         a = a->Next, b = b->Next) {
        const auto& x = *static_cast<T_PEOPLE*>(a);
        const auto& y = *static_cast<T_PEOPLE*>(b);
        // The reals of a person are singles, for which nine digits are enough, so fifteen bring
        // them back exactly and they can be compared without rounding.
        EXPECT_EQ(
            std::tie(x.Sex, x.Age, x.Status, x.Factor, x.TraitA, x.TraitB, x.Int1, x.Int2, x.TraitC, x.Int3),
            std::tie(y.Sex, y.Age, y.Status, y.Factor, y.TraitA, y.TraitB, y.Int1, y.Int2, y.TraitC, y.Int3));
        // Negative zero equals zero in the comparison above, so a lost minus sign shows only here.
        EXPECT_EQ(std::signbit(x.Age), std::signbit(y.Age));
    }
    for (auto *a = saved.ResursList.First, *b = loaded.ResursList.First; a != nullptr;
         a = a->Next, b = b->Next) {
        const auto& x = *static_cast<T_RESURS*>(a);
        const auto& y = *static_cast<T_RESURS*>(b);
        EXPECT_EQ(x.Kind, y.Kind);
        // This real is a double and may lose its last bits in the text, so it is compared with
        // what its written form reads as.
        EXPECT_EQ(y.Real1, asWritten(x.Real1));
    }
    const auto& unit = *static_cast<T_UNIT*>(loaded.UnitList.First);
    EXPECT_EQ(std::tie(unit.Kind, unit.Int1, unit.Int2, unit.Real1, unit.Int3),
              std::make_tuple(42, 1, -1, 3.14159274f, 65536));
    const auto& law = *static_cast<T_ZAKON*>(loaded.ZakonList.First);
    EXPECT_EQ(law.Kind, 3);
    EXPECT_EQ(law.Real1, 0.8f);
}

TEST_F(ColonyFile, LoadMakesThreeDrawsPerPersonInFileOrder)
{
    const std::string text = "0 0 0\r\n0 0 0\r\n0 0\r\n0\r\n0\r\n"
                             "2\r\n1 5 0 1\r\n9 9\r\n1 2 3 4\r\n0 6 0 1\r\n8 8\r\n0 0 0 0\r\n0\r\n0\r\n0\r\n";
    WriteAll(file, text);
    T_KOLONIA colony{TRandom(12345)};
    colony.LoadFromFile(file);
    // Two persons with three draws each make six steps of the generator, worked out here by hand.
    // The unsigned 32-bit product wraps around, which is the modulus the generator relies on.
    uint32_t expected = 12345;
    for (int draw = 0; draw < 6; ++draw)
        expected = expected * 134775813u + 1u;
    EXPECT_EQ(colony.Random().State(), expected);
    // The drawn values are overwritten by the file's.
    const auto& first = *static_cast<T_PEOPLE*>(colony.PeopleList.First);
    EXPECT_EQ(std::tie(first.Sex, first.Age, first.TraitA, first.TraitB, first.Int1, first.Int3),
              std::make_tuple(uint8_t{1}, 5.0f, 9, 9, 1, 4));
    EXPECT_EQ(static_cast<T_PEOPLE*>(colony.PeopleList.Last)->Age, 6.0f);
}

// Header and count lines whose labels are changed, missing or in another encoding; lines that end
// with LF alone; numbers of 300 for byte fields.
TEST_F(ColonyFile, LoadsWhateverTheLabelsAndLineEnds)
{
    // Numbers too large for a byte keep their low eight bits: 300 - 256 = 44, which is what
    // Quadrant[0] and the person's Status are checked for below.
    const std::string crlf = "300 2 3 whatever\r\n4 5 6\r\n7 8 \xD0\x9E\xD0\xB1\r\n 2.5E+0000 last\r\n"
                             "1 buildings\r\n-1 2 3\r\n 1.5 -2.5\r\n"
                             "1\r\n1 3.5 300 1.0\r\n10 20\r\n1 2 3 4\r\n"
                             "1 ресурсы\r\n7 1e300\r\n"
                             "1\r\n4 5 6\r\n 0.5 7\r\n"
                             "1\r\n8 0.25\r\n";
    std::string lf = crlf;
    // Erasing one character at the match removes the CR and leaves the LF, so each pass takes away
    // one pair and the loop ends when none is left.
    for (std::size_t at; (at = lf.find("\r\n")) != std::string::npos;)
        lf.erase(at, 1);
    T_KOLONIA first;
    LoadText(first, crlf);
    const std::string expected = Text(first);
    EXPECT_EQ(first.Quadrant[0], 44);
    EXPECT_EQ(static_cast<T_PEOPLE*>(first.PeopleList.First)->Status, 44);
    EXPECT_EQ(first.LastYear, 2.5);
    EXPECT_EQ(static_cast<T_ZAKON*>(first.ZakonList.First)->Real1, 0.25f);
    EXPECT_EQ(static_cast<T_UNIT*>(first.UnitList.First)->Int3, 7);

    // The second text has a 0x1A byte and more text behind the last line; neither may change the
    // colony that is read.
    for (const std::string& text : {lf, crlf + "\x1A garbage"}) {
        T_KOLONIA colony;
        WriteAll(file, text);
        colony.LoadFromFile(file);
        EXPECT_EQ(Text(colony), expected);
    }
}

// Persons in the writer's own form are read word by word, the rest and the last few of a file by
// the general rules. A person reads the same either way, whatever departs from the written form
// and wherever it stands.
TEST_F(ColonyFile, PersonsReadTheSameWhereverTheyStandInTheFile)
{
    const std::string written = " 2.34560012817383E+0001";
    const std::string factor = " 1.00000000000000E+0000";
    // Mixes the exact written form with departures from it: leading zeros, plus signs, hexadecimal
    // numbers, tabs and double blanks, LF or CR alone, surplus words, shorter reals and numbers
    // too large for a byte. Each entry must load without an error.
    const std::vector<std::string> persons = {
        "1 " + written + " 0 " + factor + "\r\n4 44\r\n0 0 0 0\r\n",
        "0 -2.50000000000000E-0003 7 -1.00000000000000E+0030\r\n-4 -44\r\n-1 -22 -333 -4444\r\n",
        "1234567 " + written + " 9999999 " + factor + "\r\n-1234567 7654321\r\n1 22 333 4444\r\n",
        "12345678 " + written + " 99999999 " + factor +
            "\r\n123456789 2147483647\r\n-2147483648 1 0 -99999999\r\n",
        "1 " + written + " 0 " + factor + "\r\n4 44\r\n0 0 0 -2147483648\r\n",
        "007 " + written + " -0 " + factor + "\r\n0100 00000000000\r\n+5 $1F 0x10 x7\r\n",
        "300 " + written + " 256 " + factor + "\r\n1 2\r\n3 4 5 6\r\n",
        "1\t" + written + "\t0  " + factor + "\r\n4  44\r\n 0 0 0 0\r\n",
        "1 " + written + " 0 " + factor + "\n4 44\n0 0 0 0\n",
        "1 " + written + " 0 " + factor + "\r4 44\r0 0 0 0\r",
        "1 " + written + " 0 " + factor + " and more\r\n4 44 45\r\n0 0 0 0 0\r\n",
        "1 13 0 .5\r\n4 44\r\n0 0 0 0\r\n",
        "1  2.34560012817383e+0001 0  1.0000000000000E+0000\r\n4 44\r\n0 0 0 0\r\n",
        "1  2.34560012817383E+0001\x01 0  1.00000000000000E-0030\r\n4 44\r\n0 0 0 0\r\n",
        "1  1.67772170000000E+0007 0  3.40282346638529E+0038\r\n4 44\r\n0 0 0 0\r\n",
        "1  1.00000661611557E+0000 0  1.00001460313797E+0000\r\n4 44\r\n0 0 0 0\r\n",
    };
    for (const std::string& person : persons) {
        // Eight copies put the same person at different distances from the end of the file. The
        // last one is the reference, and the seven before it must equal it in every field.
        constexpr int Copies = 8;
        std::string text = "0 0 0\r\n0 0 0\r\n0 0\r\n0\r\n0\r\n" + std::to_string(Copies) + "\r\n";
        for (int i = 0; i < Copies; ++i)
            text += person;
        text += "0\r\n0\r\n0\r\n";
        T_KOLONIA colony;
        LoadText(colony, text);
        ASSERT_EQ(colony.PeopleList.Count, Copies) << person;
        // The last is read by the general rules: the file ends too soon after it for anything else.
        const auto& last = *static_cast<const T_PEOPLE*>(colony.PeopleList.Last);
        for (const T_OBJ* element = colony.PeopleList.First; element != nullptr; element = element->Next) {
            const auto& x = *static_cast<const T_PEOPLE*>(element);
            EXPECT_EQ(std::tie(x.Sex, x.Age, x.Status, x.Factor, x.TraitA, x.TraitB, x.Int1, x.Int2, x.TraitC,
                               x.Int3),
                      std::tie(last.Sex, last.Age, last.Status, last.Factor, last.TraitA, last.TraitB,
                               last.Int1, last.Int2, last.TraitC, last.Int3))
                << person;
            EXPECT_EQ(std::signbit(x.Age), std::signbit(last.Age)) << person;
        }
    }
    // What the written form reads as, for the second person of the table.
    T_KOLONIA colony;
    // This checks values and not only agreement: if both ways of reading were wrong alike, the
    // comparison above would still pass. The second copy keeps the person checked from being the
    // last in the file.
    LoadText(colony,
             "0 0 0\r\n0 0 0\r\n0 0\r\n0\r\n0\r\n2\r\n" + persons[1] + persons[1] + "0\r\n0\r\n0\r\n");
    const auto& first = *static_cast<const T_PEOPLE*>(colony.PeopleList.First);
    EXPECT_EQ(std::tie(first.Sex, first.Age, first.Status, first.Factor, first.TraitA, first.TraitB,
                       first.Int1, first.Int2, first.TraitC, first.Int3),
              std::make_tuple(uint8_t{0}, -0.0025f, uint8_t{7}, -1e30f, -4, -44, -1, -22, -333, -4444));
}

TEST_F(ColonyFile, ShortAndEmptyFilesLoadMissingNumbersAsZeros)
{
    // The colony is filled first, so an empty file has to clear it: every count and header number
    // reads as zero, and the result is saved like a new colony.
    T_KOLONIA colony;
    FillSample(colony);
    WriteAll(file, "");
    colony.LoadFromFile(file);
    EXPECT_EQ(Text(colony), NewColonyText);

    // Three persons promised, one present: two more of all zeros, still with their draws.
    WriteAll(file, "1 2 3\r\n4 5 6\r\n7 8\r\n 9\r\n0\r\n3\r\n1 5 0 1\r\n9 9\r\n1 2 3 4\r\n");
    // Starts the generator from its default state, so that it can be compared with a fresh one
    // that has gone through three births.
    colony.Random() = TRandom();
    colony.LoadFromFile(file);
    ASSERT_EQ(colony.PeopleList.Count, 3);
    // Building a T_PEOPLE from a generator advances it by the draws of one birth. Three births
    // must leave the same state as the load, although two of the persons have no lines in the
    // file.
    EXPECT_EQ(colony.Random(), [] {
        TRandom random;
        for (int i = 0; i < 3; ++i)
            T_PEOPLE born(random);
        return random;
    }());
    // A new person starts with Factor 1, as the three-line test shows, so zero here means the
    // missing number replaced the starting value and did not leave it standing.
    const auto& last = *static_cast<T_PEOPLE*>(colony.PeopleList.Last);
    EXPECT_EQ(std::tie(last.Sex, last.Age, last.Factor, last.TraitA, last.TraitB),
              std::make_tuple(uint8_t{0}, 0.0f, 0.0f, 0, 0));
    EXPECT_EQ(colony.ResursList.Count, 0);
}

// Every failing load leaves the colony's lists, header fields and generator state as they were.
TEST_F(ColonyFile, FailedLoadChangesNothing)
{
    // Four header lines, so the next number in a case is the count of buildings, then that of
    // persons, and so on: header plus "0", "2" means no buildings and two persons.
    const std::string header = "1 2 3\r\n4 5 6\r\n7 8\r\n 9.5\r\n";
    // The bad number stands in the header, the first group or a later one, so some cases fail
    // after earlier parts have been read well. A load that changed the colony while reading would
    // be caught by those. The limits differ by type: 1e39 is too large for a single, whose largest
    // is about 3.4e38, while a double overflows only beyond about 1.8e308. The 400 blanks move the
    // end of the file away from a person in the written form.
    const std::pair<std::string, const char*> cases[] = {
        {"1 2 3z\r\n", "Invalid numeric input"},
        {header + "1\r\n1 2 3\r\n 1.0 1e39\r\n0\r\n", "Floating point overflow"},
        {"1 2 3\r\n4 5 6\r\n7 8\r\n 1e309\r\n", "Floating point overflow"},
        {header + "0\r\n2\r\n1 5 0 1\r\n9 9\r\n1 2 3 4\r\n1 5 0 1\r\n9 9\r\n1 2 3 4.\r\n",
         "Invalid numeric input"},
        {header + "0\r\n1\r\n1 1e5120 0 1\r\n", "Floating point overflow"},
        {header + "0\r\n1\r\n1 Inf 0 1\r\n", "Invalid numeric input"},
        {header + "0\r\n0\r\n0\r\n0\r\n1\r\n1 -\r\n", "Invalid numeric input"},
        {header + "0\r\n0\r\n1\r\n2 -1e400\r\n0\r\n1\r\n3 1e40\r\n", "Floating point overflow"},
        // A person's Age and Factor are singles: 1e39 overflows them, in any form it is written in.
        {header + "0\r\n1\r\n1 1e39 0 1\r\n", "Floating point overflow"},
        {header + "0\r\n1\r\n1 1 0 -1e39\r\n", "Floating point overflow"},
        {header + "0\r\n1\r\n0  1.00000000000000E+0039 0  1.00000000000000E+0000\r\n4 44\r\n0 0 0 0\r\n" +
             std::string(400, ' '),
         "Floating point overflow"},
        {header + "0\r\n1\r\n0  1.00000000000000E+0000 0 -1.00000000000000E+0039\r\n4 44\r\n0 0 0 0\r\n" +
             std::string(400, ' '),
         "Floating point overflow"},
        // Counts that promise billions of members past the end of a short file.
        {header + "2147483647 зданий\r\n", "Out of memory"},
        {header + "0\r\n2147483647\r\n", "Out of memory"},
        {header + "0\r\n0\r\n0\r\n0\r\n$7FFFFFFF\r\n", "Out of memory"},
    };
    for (const auto& [text, message] : cases) {
        T_KOLONIA colony;
        FillSample(colony);
        colony.Random() = TRandom(777);
        // Taken anew for each case, after the sample is in and the generator is set, so one case
        // cannot hide a change made by another.
        const std::string before = Snapshot(colony);
        WriteAll(file, text);
        EXPECT_EQ(FailureOf([&] { colony.LoadFromFile(file); }), message) << text;
        EXPECT_EQ(Snapshot(colony), before) << text;
    }
}

// The room a file's counts ask for is judged before anything is built.
TEST_F(ColonyFile, CountsBeyondTheMemoryLimitFailBeforeBuilding)
{
    // The text promises 1000 persons and gives none of their lines, so a refusal can come only
    // from the count. With enough room the same text loads, its missing persons as zeros.
    const std::string text = "0 0 0\r\n0 0 0\r\n0 0\r\n0\r\n0\r\n1000\r\n";
    T_KOLONIA colony;
    FillSample(colony);
    const std::string before = Snapshot(colony);
    TTextReader tight(text);
    // The bare size of 1000 persons is not enough: what a load needs is judged to be more than the
    // objects alone.
    EXPECT_EQ(FailureOf([&] { ReadColony(colony, tight, {}, 1000 * sizeof(T_PEOPLE)); }), "Out of memory");
    EXPECT_EQ(Snapshot(colony), before);
    TTextReader roomy(text);
    ReadColony(colony, roomy, {}, 2000 * (sizeof(T_PEOPLE) + 16));
    // The sample had three buildings; none left shows that the load which succeeded replaced every
    // list, not just the persons.
    EXPECT_EQ(colony.BildList.Count, 0);
    EXPECT_EQ(colony.PeopleList.Count, 1000);
}

// The limit holds for everything the file promises together, not for each group on its own: a
// limit that 1000 persons fill is too small for 600 buildings and 600 persons.
TEST_F(ColonyFile, TheMemoryLimitHoldsForTheWholeFile)
{
    auto textOf = [](int buildings, int persons) {
        T_KOLONIA colony;
        for (int i = 0; i < buildings; ++i)
            colony.AddBild(new T_BILD(1));
        for (int i = 0; i < persons; ++i)
            colony.AddPeople(colony.NewPerson());
        return Text(colony);
    };
    // Each try uses a new colony and a new reader, so the answer depends on the text and the limit
    // alone.
    auto loads = [](const std::string& text, uint64_t limit) {
        T_KOLONIA colony;
        TTextReader in(text);
        try {
            ReadColony(colony, in, {}, limit);
        } catch (const TKolonFileError&) {
            return false;
        }
        return true;
    };
    // The smallest limit that lets a file of 1000 persons load.
    const std::string thousand = textOf(0, 1000);
    // Two bounds for a search by halves: a load with tooSmall fails and one with enough succeeds.
    // Both asserts check this before the search, and each round keeps it true. From a gap of about
    // 2^30 it takes some 30 loads until the bounds are neighbours, and enough is then the smallest
    // limit that works.
    uint64_t tooSmall = 1, enough = uint64_t{1} << 30;
    ASSERT_FALSE(loads(thousand, tooSmall));
    ASSERT_TRUE(loads(thousand, enough));
    while (enough - tooSmall > 1) {
        const uint64_t middle = tooSmall + (enough - tooSmall) / 2;
        (loads(thousand, middle) ? enough : tooSmall) = middle;
    }
    // Each half must fit alone. Otherwise the failure of both together, 1200 members in all, would
    // not show that the groups are added up.
    EXPECT_TRUE(loads(textOf(600, 0), enough));
    EXPECT_TRUE(loads(textOf(0, 600), enough));

    const std::string both = textOf(600, 600);
    T_KOLONIA colony;
    FillSample(colony);
    colony.Random() = TRandom(777);
    const std::string before = Snapshot(colony);
    TTextReader in(both);
    EXPECT_EQ(FailureOf([&] { ReadColony(colony, in, {}, enough); }), "Out of memory");
    EXPECT_EQ(Snapshot(colony), before);
}

// A load replaces the census the last step left: the next picture shows the loaded colony.
TEST_F(ColonyFile, LoadedColonyIsCountedAfresh)
{
    T_KOLONIA colony;
    for (int i = 0; i < 500; ++i)
        colony.AddPeople(colony.NewPerson());
    colony.Step(1.0f); // 495 left, aged 1
    colony.SaveToFile(file);
    // Five more years after the save make the colony's census differ from the one expected, so a
    // census kept across the load would be noticed.
    for (int year = 0; year < 5; ++year)
        colony.Step(1.0f);
    colony.LoadFromFile(file);
    const TCensus& census = colony.Census();
    // The census handed out must equal one counted anew from the lists. The fixed numbers after it
    // make sure that both are those of the saved colony of 495 persons aged 1.
    EXPECT_EQ(census, colony.TakeCensus());
    EXPECT_EQ(census.Columns[0], 495);
    EXPECT_EQ(census.Columns[1], 495);
    EXPECT_EQ(census.Columns[2], 0);
    EXPECT_EQ(census.Exact[1], 495);
}

TEST_F(ColonyFile, LoadReportsFilesThatCannotBeRead)
{
    WriteAll(dir / "plain", "0");
    std::filesystem::create_directory(dir / "folder");
    // Each path fails for a different reason: nothing there, a file used as a folder, a name
    // longer than the 255 bytes Linux file systems commonly allow, a folder in place of a file.
    // /dev/zero opens and never ends, so it has to be refused rather than read to its end.
    const std::pair<std::string, const char*> cases[] = {
        {dir / "missing.txt", "File not found"},
        {dir / "nowhere/kolon.txt", "File not found"},
        {"", "File not found"},
        {dir / "plain/kolon.txt", "Invalid filename"},
        {dir / std::string(300, 'k'), "Invalid filename"},
        {dir / "folder", "File access denied"},
        {"/dev/zero", "File access denied"},
    };
    for (const auto& [name, message] : cases) {
        T_KOLONIA colony;
        FillSample(colony);
        const std::string before = Snapshot(colony);
        EXPECT_EQ(FailureOf([&] { colony.LoadFromFile(name); }), message) << name;
        EXPECT_EQ(Snapshot(colony), before) << name;
    }
}

TEST_F(ColonyFile, LoadOfAnUnreadableFileIsDenied)
{
    AsUnprivilegedUser([&]() -> std::string {
        // The file is made inside the check, so it belongs to the user who then tries to load it.
        // With no permission bits set, even the owner may not open it.
        WriteAll(file, NewColonyText);
        std::filesystem::permissions(file, std::filesystem::perms::none);
        T_KOLONIA colony;
        const std::string failure = FailureOf([&] { colony.LoadFromFile(file); });
        return failure == "File access denied" ? "" : "load gave: " + failure;
    });
}

// Opening fails for real once the process has used up its file descriptors.
TEST_F(ColonyFile, TooManyOpenFilesIsReported)
{
    T_KOLONIA colony;
    colony.SaveToFile(file);
    FillSample(colony);
    const std::string before = Snapshot(colony);
    // Raised once beforehand, so that checking the error's type under the sanitizers (which
    // needs a descriptor of its own the first time) is done while descriptors are still free.
    EXPECT_EQ(FailureOf([&] { colony.LoadFromFile(dir / "missing"); }), "File not found");
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &old), 0);
    // dup returns the lowest free descriptor, so all below it are in use. The limit is one more
    // than the highest number allowed: if dup gives 7, a limit of 7 leaves only 0 to 6, and the
    // next open fails.
    const int lowest = ::dup(0);
    ASSERT_GE(lowest, 0);
    ::close(lowest);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &tight), 0);
    // Both results are only stored here and checked once the old limit is back, because reading
    // the file for the comparison needs a descriptor itself.
    const std::string load = FailureOf([&] { colony.LoadFromFile(file); });
    const std::string save = FailureOf([&] { colony.SaveToFile(file); });
    ::setrlimit(RLIMIT_NOFILE, &old);
    EXPECT_EQ(load, "Too many open files");
    EXPECT_EQ(save, "Too many open files");
    EXPECT_EQ(Snapshot(colony), before);
    EXPECT_EQ(ReadAll(file), NewColonyText);
}

// A successful save replaces the old file as a whole, keeps its permission bits and leaves
// nothing else behind.
TEST_F(ColonyFile, SaveReplacesTheFileAndKeepsItsPermissions)
{
    // The old file is much longer than the new text, so one overwritten in place without being cut
    // would still show its tail.
    WriteAll(file, std::string(100000, 'x'));
    ::chmod(file.c_str(), 0640);
    T_KOLONIA colony;
    colony.SaveToFile(file);
    EXPECT_EQ(ReadAll(file), NewColonyText);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    EXPECT_EQ(Names(), "kolon.txt ");

    // A new file has no earlier permissions to keep and follows the umask: 0666 without the bits
    // of 027 is 0640. The umask belongs to the whole process, so it is restored right after the
    // save.
    const mode_t old = ::umask(027);
    const std::string fresh = dir / "fresh.txt";
    colony.SaveToFile(fresh);
    ::umask(old);
    ASSERT_EQ(::stat(fresh.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0640u);
}

TEST_F(ColonyFile, SaveKeepsTheOwnerOfTheFile)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can save a file that belongs to someone else";
    WriteAll(file, "old");
    ASSERT_EQ(::chown(file.c_str(), 4321, 8765), 0);
    T_KOLONIA colony;
    colony.SaveToFile(file);
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // A replacement made by root would belong to root, so the old ids are found here only if the
    // save carried them over.
    EXPECT_EQ(info.st_uid, 4321u);
    EXPECT_EQ(info.st_gid, 8765u);
    EXPECT_EQ(ReadAll(file), NewColonyText);
}

TEST_F(ColonyFile, SaveWritesThroughASymbolicLink)
{
    std::filesystem::create_directory(dir / "real");
    const std::string target = dir / "real/colony.txt";
    WriteAll(target, "old");
    // A relative link is resolved from the folder it stands in, not from the working directory, so
    // the save has to do the same to find its target.
    std::filesystem::create_symlink("real/colony.txt", file);
    T_KOLONIA colony;
    colony.SaveToFile(file);
    // Renaming the replacement onto the link's own path would have turned the link into a plain
    // file and left the target old.
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(ReadAll(target), NewColonyText);

    // A dangling link gets its file created.
    std::filesystem::remove(target);
    colony.SaveToFile(file);
    EXPECT_EQ(ReadAll(target), NewColonyText);
    EXPECT_EQ(Names(), "kolon.txt real ");
}

TEST_F(ColonyFile, FailedSaveLeavesTheOldFileAndNoLeftovers)
{
    WriteAll(dir / "plain", "0");
    std::filesystem::create_directory(dir / "kolon.txt");
    // A link that points to itself never resolves, so following it to the real target must end in
    // an error and not in an endless search.
    std::filesystem::create_symlink("loop", dir / "loop");
    // Some paths give another message than on loading: a missing folder or an empty name is
    // "Invalid filename" here but "File not found" there.
    const std::pair<std::string, const char*> cases[] = {
        {dir / "kolon.txt", "File access denied"},       // a folder of that name
        {dir / "nowhere/kolon.txt", "Invalid filename"}, // no such folder
        {dir / "plain/kolon.txt", "Invalid filename"},
        {dir / std::string(300, 'k'), "Invalid filename"},
        {dir / "loop", "Invalid filename"},
        {"", "Invalid filename"},
        {"/dev/null", "File access denied"},
    };
    T_KOLONIA colony;
    FillSample(colony);
    for (const auto& [name, message] : cases)
        EXPECT_EQ(FailureOf([&] { colony.SaveToFile(name); }), message) << name;
    EXPECT_EQ(ReadAll(dir / "plain"), "0");
    EXPECT_EQ(Names(), "kolon.txt loop plain ");
}

// A save cut short by the file size limit (which needs no privileges, unlike a full disk) fails
// and leaves the old file as it was and no temporary file behind.
TEST_F(ColonyFile, SaveBeyondTheFileSizeLimitLeavesNothingBehind)
{
    T_KOLONIA colony;
    colony.SaveToFile(file);
    // A person takes about 68 bytes, so 2000 come to some 136,000, far beyond the limit of 16384
    // set below. The small file saved before stays within it.
    for (int i = 0; i < 2000; ++i)
        colony.AddPeople(colony.NewPerson());
    // Ignored, SIGXFSZ no longer ends the process: the write past the limit fails with EFBIG.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit old{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Only the soft limit is lowered. The hard one stays as it was, so the process may raise the
    // soft limit again without privileges.
    rlimit tight = old;
    tight.rlim_cur = 16384;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const std::string failure = FailureOf([&] { colony.SaveToFile(file); });
    ::setrlimit(RLIMIT_FSIZE, &old);
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_EQ(failure, "I/O error 223");
    EXPECT_EQ(ReadAll(file), NewColonyText);
    EXPECT_EQ(Names(), "kolon.txt ");
}

TEST_F(ColonyFile, SaveIntoAFolderWithoutWritePermissionIsDenied)
{
    AsUnprivilegedUser([&]() -> std::string {
        T_KOLONIA colony;
        colony.SaveToFile(file);
        // The folder can still be listed and entered but takes no new names, so the save finds no
        // place for its replacement even though the old file itself is writable.
        std::filesystem::permissions(dir.Path(),
                                     std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
        FillSample(colony);
        const std::string failure = FailureOf([&] { colony.SaveToFile(file); });
        // Write permission comes back before any return, so the folder can be emptied afterwards
        // whatever the outcome.
        std::filesystem::permissions(dir.Path(), std::filesystem::perms::owner_all);
        if (failure != "File access denied")
            return "save gave: " + failure;
        return ReadAll(file) == NewColonyText ? "" : "the old file changed";
    });
}

TEST_F(ColonyFile, SaveOverAReadOnlyFileIsDenied)
{
    AsUnprivilegedUser([&]() -> std::string {
        T_KOLONIA colony;
        colony.SaveToFile(file);
        // The folder stays writable, so a rename over the file would succeed whatever the file's
        // own bits say. The save has to look at those bits itself to refuse.
        std::filesystem::permissions(file, std::filesystem::perms::owner_read);
        FillSample(colony);
        const std::string failure = FailureOf([&] { colony.SaveToFile(file); });
        if (failure != "File access denied")
            return "save gave: " + failure;
        if (ReadAll(file) != NewColonyText)
            return "the read-only file changed";
        return Names() == "kolon.txt " ? "" : "left behind: " + Names();
    });
}

// Real failures of the file system: a tiny tmpfs fills up, a read-only one refuses writes.
class MountedColonyFile : public ColonyFile {
protected:
    // Mounting needs privileges, and without them the test is skipped. The skip returns from here
    // at once, so the flag stays false and the target path is changed only once the mount is
    // there.
    void SetUp() override
    {
        ColonyFile::SetUp();
        mountPoint = dir / "mnt";
        std::filesystem::create_directory(mountPoint);
        if (::mount("tmpfs", mountPoint.c_str(), "tmpfs", 0, "size=16k,mode=0777") != 0)
            GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
        mounted = true;
        file = mountPoint + "/kolon.txt";
    }
    // Runs after a skipped SetUp as well, hence the flag. The mount has to go before the scratch
    // folder around it is destroyed with the fixture; MNT_DETACH takes it out of the tree even if
    // something still uses it.
    void TearDown() override
    {
        if (mounted)
            ::umount2(mountPoint.c_str(), MNT_DETACH);
    }
    // Looks inside the mount, where a replacement would be left; Names() without a folder would
    // list only the scratch folder around it.
    std::string Leftovers() const { return Names(mountPoint); }

    std::string mountPoint;
    bool mounted = false;
};

TEST_F(MountedColonyFile, FullDiskKeepsTheOldFile)
{
    T_KOLONIA colony;
    colony.SaveToFile(file);
    // Some 136,000 bytes cannot fit into the 16 kB of the tmpfs, while the new colony's nine lines
    // saved before do.
    for (int i = 0; i < 2000; ++i)
        colony.AddPeople(colony.NewPerson());
    EXPECT_EQ(FailureOf([&] { colony.SaveToFile(file); }), "I/O error 112");
    EXPECT_EQ(ReadAll(file), NewColonyText);
    EXPECT_EQ(Leftovers(), "kolon.txt ");
}

TEST_F(MountedColonyFile, ReadOnlyFileSystemIsDenied)
{
    T_KOLONIA colony;
    colony.SaveToFile(file);
    // A remount changes the flags of the existing mount and ignores source and type, hence the
    // null pointers. It comes after the first save, which needs the file system writable.
    ASSERT_EQ(::mount(nullptr, mountPoint.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0)
        << std::strerror(errno);
    // The sample also gives the load at the end something to replace, so that the final comparison
    // proves the file was really read.
    FillSample(colony);
    EXPECT_EQ(FailureOf([&] { colony.SaveToFile(file); }), "File access denied");
    EXPECT_EQ(ReadAll(file), NewColonyText);
    EXPECT_EQ(Leftovers(), "kolon.txt ");
    // Loading still works.
    colony.LoadFromFile(file);
    EXPECT_EQ(Text(colony), NewColonyText);
}

} // namespace
