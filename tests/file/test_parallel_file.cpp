// Saving and loading with several threads: the bytes written, the colony loaded, the generator's
// state and every failure are exactly what one thread gives, on files large enough for every
// thread to get work, and with the texts of the hostile-file tests placed anywhere among persons
// in the writer's own form.
#include "cpus.h"
#include "file_support.h"
#include "fileerror.h"
#include "no_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <sys/resource.h>
#include <vector>

namespace {

const unsigned ThreadCounts[] = {1, 2, 3, 7};

// Runs `work` with the colony's work limited to `threads` threads.
template <typename Work> auto WithThreads(T_KOLONIA& colony, unsigned threads, Work work)
{
    struct TRestore {
        T_KOLONIA& colony;
        ~TRestore() { colony.SetThreadBudget(0); }
    } restore{colony};
    colony.SetThreadBudget(threads);
    return work();
}

// A colony of `persons` persons with varied fields: short numbers, negative values, fractions and
// a negative zero, and unless `plain`, now and then numbers long enough to leave the word-wide
// reading.
void FillPersons(T_KOLONIA& colony, int persons, bool plain = false)
{
    uint32_t mix = 12345;
    auto next = [&] { return mix = mix * 1664525u + 1013904223u; };
    for (int i = 0; i < persons; ++i) {
        auto* person = colony.NewPerson();
        person->Sex = static_cast<uint8_t>(next() % 3);
        person->Age = static_cast<float>(next() % 9000) / 64.0f - (i % 97 == 0 ? 200.0f : 0.0f);
        person->Status = static_cast<uint8_t>(next());
        person->Factor = i % 501 == 0 ? -0.0f : static_cast<float>(next()) / 4096.0f;
        person->Int1 = static_cast<int32_t>(next() % 100);
        person->Int2 =
            i % 1000 == 7 && !plain ? static_cast<int32_t>(next()) : -static_cast<int32_t>(next() % 5000);
        person->TraitC = static_cast<int32_t>(next() % 1000000);
        person->Int3 = i % 3000 == 11 && !plain ? -2147483647 - 1 : i;
        colony.AddPeople(person);
    }
}

// The text of a sample colony with `persons` persons more, saved with one thread; a `plain` one
// has only these persons, every one in the form that is read word by word.
std::string BigText(int persons, bool plain = false)
{
    T_KOLONIA colony;
    if (!plain)
        FillSample(colony);
    FillPersons(colony, persons, plain);
    return WithThreads(colony, 1, [&] { return Text(colony); });
}

// What a load (`load` reads into the colony it is given) with up to `threads` threads makes of a
// colony with members and of the generator, or its failure with the colony and generator it leaves.
template <typename Load> std::string Outcome(Load load, unsigned threads)
{
    T_KOLONIA colony;
    colony.SetThreadBudget(threads);
    FillSample(colony);
    colony.Random() = TRandom(99);
    try {
        load(colony);
    } catch (const TKolonFileError& error) {
        return std::string("failed: ") + error.what() + " " + Snapshot(colony);
    }
    return Snapshot(colony);
}

// The same for a text read from memory, and for a file.
std::string MemoryOutcome(const std::string& text, unsigned threads)
{
    return Outcome([&](T_KOLONIA& colony) { LoadText(colony, text); }, threads);
}
std::string FileOutcome(const std::string& path, unsigned threads)
{
    return Outcome([&](T_KOLONIA& colony) { colony.LoadFromFile(path); }, threads);
}

// Where two outcomes part, for a failure's report.
std::string Difference(const std::string& a, const std::string& b)
{
    const std::size_t at = std::mismatch(a.begin(), a.end(), b.begin(), b.end()).first - a.begin();
    const std::size_t from = at < 80 ? 0 : at - 80;
    return "at byte " + std::to_string(at) + " of " + std::to_string(a.size()) + "/" +
           std::to_string(b.size()) + ":\n" + a.substr(from, 160) + "\nagainst\n" + b.substr(from, 160);
}

class ParallelFile : public ::testing::Test {
protected:
    TScratchDir dir;
    std::string file = dir / "kolon.txt";
};

TEST_F(ParallelFile, SavesTheSameBytesWithAnyNumberOfThreads)
{
    for (const int persons : {0, 1, 40000, 70001}) {
        T_KOLONIA colony;
        FillSample(colony);
        FillPersons(colony, persons);
        const std::string expected = WithThreads(colony, 1, [&] { return Text(colony); });
        for (const unsigned threads : ThreadCounts) {
            EXPECT_EQ(WithThreads(colony, threads, [&] { return Text(colony); }), expected)
                << persons << " persons, " << threads << " threads";
            WithThreads(colony, threads, [&] { colony.SaveToFile(file); });
            EXPECT_TRUE(ReadAll(file) == expected) << persons << " persons, " << threads << " threads";
        }
    }
}

TEST_F(ParallelFile, SaveReportsItsProgressInOrder)
{
    T_KOLONIA colony;
    FillPersons(colony, 100000);
    for (const unsigned threads : ThreadCounts) {
        std::vector<double> heard;
        WithThreads(colony, threads,
                    [&] { colony.SaveToFile(file, [&](double done) { heard.push_back(done); }); });
        ASSERT_FALSE(heard.empty()) << threads;
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end())) << threads;
        EXPECT_GT(heard.front(), 0.0);
        EXPECT_LE(heard.back(), 1.0);
    }
}

// Loads `text` from memory and from a file with every thread count; all must agree with the
// general rules (the text with every blank a tab, which nothing reads word by word), and with
// `expected` when one is given. Returns what the general rules made of it.
std::string ExpectSameLoadEverywhere(const std::string& text, const std::string& file,
                                     const std::string& label, const std::string& expected = {})
{
    WriteAll(file, text);
    std::string tabbed = text;
    std::replace(tabbed.begin(), tabbed.end(), ' ', '\t');
    const std::string reference = MemoryOutcome(tabbed, 1);
    if (!expected.empty()) {
        EXPECT_TRUE(reference == expected) << label << " " << Difference(reference, expected);
    }
    for (const unsigned threads : ThreadCounts) {
        const std::string fromMemory = MemoryOutcome(text, threads);
        const std::string fromFile = FileOutcome(file, threads);
        EXPECT_TRUE(fromMemory == reference)
            << label << ", " << threads << " threads from memory " << Difference(fromMemory, reference);
        EXPECT_TRUE(fromFile == reference)
            << label << ", " << threads << " threads from a file " << Difference(fromFile, reference);
    }
    return reference;
}

TEST_F(ParallelFile, LoadsTheWritersFormAsOneThreadDoes)
{
    const std::string text = BigText(60000);
    // What is loaded saves as the very text it came from.
    ExpectSameLoadEverywhere(text, file, "written form",
                             text + "#" + std::to_string(JumpRandomState(99, 3 * 60004)));
}

// Anything but the writer's own form, wherever it stands among persons in that form: the persons
// read as the general rules read them, the failures fail the same way and change nothing.
TEST_F(ParallelFile, HostileTextsAnywhereLoadAsOneThreadDoes)
{
    const std::string written = " 2.34560012817383E+0001";
    const std::pair<const char*, std::string> persons[] = {
        {"tabs", "1\t" + written + "\t0  " + written + "\r\n4  44\r\n 0 0 0 0\r\n"},
        {"LF only", "1 " + written + " 0 " + written + "\n4 44\n0 0 0 0\n"},
        {"CR only", "1 " + written + " 0 " + written + "\r4 44\r0 0 0 0\r"},
        {"numbers across lines", "1\r\n" + written + "\r\n0 " + written + " 4\r\n44 0\r\n0 0 0\r\n"},
        {"extra numbers", "1 " + written + " 0 " + written + " and more\r\n4 44 45\r\n0 0 0 0 0\r\n"},
        {"long numbers",
         "12345678 " + written + " 99999999 " + written + "\r\n123456789 1\r\n-2147483648 1 0 -9\r\n"},
        {"hexadecimal", "$1 " + written + " x2 " + written + "\r\n0x10 X7\r\n1 2 3 4\r\n"},
        {"short reals", "1 13 0 .5\r\n4 44\r\n0 0 0 0\r\n"},
        {"a line of a person less", "1 " + written + " 0 " + written + "\r\n4 44\r\n"},
        {"a line of a person more", "1 " + written + " 0 " + written + "\r\n4 44\r\n0 0 0 0\r\n7 7\r\n"},
        {"a blank line", "\r\n"},
        {"malformed", "1 " + written + " 0 " + written + "\r\n4 44z\r\n0 0 0 0\r\n"},
        {"single overflow", "1 1e39 0 " + written + "\r\n4 44\r\n0 0 0 0\r\n"},
        {"huge exponent", "1 1e5120 0 1\r\n4 44\r\n0 0 0 0\r\n"},
        {"infinity", "1 Inf 0 1\r\n4 44\r\n0 0 0 0\r\n"},
        {"Ctrl-Z", "1 " + written + "\x1A 0 " + written + "\r\n4 44\r\n0 0 0 0\r\n"},
    };
    const int Persons = 40000;
    const std::string text = BigText(Persons);
    // Where persons begin: after the sixth line of the people group's count.
    std::vector<std::size_t> starts;
    const std::size_t first =
        text.find(Cp1251(" количество людей\r\n")) + Cp1251(" количество людей\r\n").size();
    for (std::size_t at = first, line = 0; at < text.size() && starts.size() < Persons; ++line) {
        if (line % 3 == 0)
            starts.push_back(at);
        at = text.find('\n', at) + 1;
    }
    ASSERT_EQ(starts.size(), static_cast<std::size_t>(Persons));
    // At the first person, near the first few chunk boundaries of a round, and the last.
    const std::size_t places[] = {0, 1, 3700, 11111, 19999, 26000, Persons - 1};
    // The inserted text counts as one more person.
    const std::size_t countStart = text.rfind('\n', first - Cp1251(" количество людей\r\n").size()) + 1;
    const std::size_t countEnd = first - Cp1251(" количество людей\r\n").size();
    for (const auto& [label, person] : persons) {
        for (const std::size_t place : places) {
            std::string hostile = text;
            hostile.insert(starts[place], person);
            hostile.replace(countStart, countEnd - countStart, std::to_string(Persons + 1));
            ExpectSameLoadEverywhere(hostile, file,
                                     std::string(label) + " at person " + std::to_string(place));
        }
        // The same text throughout: every person in another form.
        if (std::string(label) == "tabs" || std::string(label) == "LF only") {
            std::string all = text.substr(0, first);
            for (int i = 0; i < 3000; ++i)
                all += person;
            ExpectSameLoadEverywhere(all, file, std::string(label) + " throughout");
        }
    }
}

// A chunk after the first starts at its own guess of where a person begins; where the chunk
// before it stopped at something else, that guess must not be taken. Texts that the general rules
// read without failure, placed at every person around where the chunks meet: a text this size is
// one round, cut into equal stretches, one per thread.
TEST_F(ParallelFile, TextsWhereChunksMeetLoadAsOneThreadDoes)
{
    const int Persons = 28000;
    const std::string text = BigText(Persons, true);
    const std::string label = Cp1251(" количество людей\r\n");
    const std::size_t first = text.find(label) + label.size();
    std::vector<std::size_t> starts;
    for (std::size_t at = first, line = 0; starts.size() < Persons; ++line) {
        if (line % 3 == 0)
            starts.push_back(at);
        at = text.find('\n', at) + 1;
    }
    const std::pair<const char*, std::string> extras[] = {
        {"two numbers that join the next person", "5 5\r\n"},
        {"a blank line", "\r\n"},
    };
    const std::size_t rest = text.size() - first;
    int placed = 0;
    for (const unsigned threads : {2u, 3u, 7u}) {
        for (unsigned k = 1; k < threads; ++k) {
            const std::size_t meeting = rest / threads * k;
            for (int j = 0; j < Persons; ++j) {
                const std::size_t offset = starts[j] - first;
                if (offset + 300 < meeting || offset > meeting + 300)
                    continue;
                for (const auto& [name, extra] : extras) {
                    std::string odd = text;
                    odd.insert(starts[j], extra);
                    std::string tabbed = odd;
                    std::replace(tabbed.begin(), tabbed.end(), ' ', '\t');
                    const std::string reference = MemoryOutcome(tabbed, 1);
                    ASSERT_EQ(reference.rfind("failed", 0), std::string::npos) << name;
                    const std::string outcome = MemoryOutcome(odd, threads);
                    EXPECT_TRUE(outcome == reference) << name << " at person " << j << ", " << threads
                                                      << " threads " << Difference(outcome, reference);
                    ++placed;
                }
            }
        }
    }
    EXPECT_GT(placed, 50);
}

// A file that ends, or a count that is met, anywhere: the rest of the persons are zeros made in
// bulk, or the rest of the file is the next groups.
TEST_F(ParallelFile, ShortFilesAndCountsLoadAsOneThreadDoes)
{
    const std::string text = BigText(40000);
    const std::size_t count = text.find(Cp1251(" количество людей"));
    const std::size_t countStart = text.rfind('\n', count) + 1;
    for (const std::size_t cut : {text.size() / 3, text.size() / 2 + 5, text.size() - 40}) {
        ExpectSameLoadEverywhere(text.substr(0, cut), file, "cut at " + std::to_string(cut));
        ExpectSameLoadEverywhere(text.substr(0, cut) + "\x1A" + text.substr(cut), file,
                                 "Ctrl-Z at " + std::to_string(cut));
    }
    for (const char* promised : {"39999", "20000", "40001", "250000", "1"}) {
        std::string recounted = text;
        recounted.replace(countStart, count - countStart, promised);
        ExpectSameLoadEverywhere(recounted, file, std::string("count ") + promised);
    }
}

// A count lower than the persons that follow, in a file large enough to be read ahead in parts:
// exactly the promised persons, wherever among a round's chunks the count is met, and the lines
// after them read on as the next groups. The largest count takes more than one round, the second
// reading on in the file where the parts of the first ended.
TEST_F(ParallelFile, CountsMetInsideLargeRoundsLoadAsOneThreadDoes)
{
    const std::vector<std::size_t> counts = {61234, 100000, 230001};
    T_KOLONIA colony;
    FillPersons(colony, 250000, true);
    // The first person left over makes the next groups: with sex 0 and a first trait 0, no
    // resources, no mechanisms and a few laws, all of whose numbers read, so that a whole colony
    // comes out rather than a failure.
    std::size_t index = 0;
    colony.ForEachPerson([&](T_PEOPLE* person) {
        if (std::find(counts.begin(), counts.end(), index++) != counts.end()) {
            person->Sex = 0;
            person->TraitA = 0;
        }
    });
    const std::string text = WithThreads(colony, 1, [&] { return Text(colony); });
    const std::size_t count = text.find(Cp1251(" количество людей"));
    const std::size_t countStart = text.rfind('\n', count) + 1;
    for (const std::size_t promised : counts) {
        std::string recounted = text;
        recounted.replace(countStart, count - countStart, std::to_string(promised));
        const std::string reference =
            ExpectSameLoadEverywhere(recounted, file, "count " + std::to_string(promised));
        EXPECT_EQ(reference.rfind("failed", 0), std::string::npos)
            << promised << " " << reference.substr(0, 40);
    }
}

TEST_F(ParallelFile, PersonsPastTheEndAreZerosWithTheirDraws)
{
    const std::string text = "0 0 0\r\n0 0 0\r\n0 0\r\n0\r\n0\r\n300000\r\n1 5 0 1\r\n9 9\r\n1 2 3 4\r\n";
    for (const unsigned threads : ThreadCounts) {
        T_KOLONIA colony{TRandom(5)};
        WithThreads(colony, threads, [&] { LoadText(colony, text); });
        EXPECT_EQ(colony.Random().State(), JumpRandomState(5, 3 * 300000)) << threads;
        ASSERT_EQ(colony.PeopleList.Count, 300000);
        int32_t zeros = 0, seen = 0;
        const T_OBJ* previous = nullptr;
        for (const T_OBJ* element = colony.PeopleList.First; element != nullptr; element = element->Next) {
            const auto& person = *static_cast<const T_PEOPLE*>(element);
            EXPECT_EQ(element->Prev, previous);
            previous = element;
            ++seen;
            zeros += person.Sex == 0 && person.Age == 0.0f && person.Factor == 0.0f && person.TraitA == 0 &&
                     person.TraitB == 0 && person.Int1 == 0 && person.Int3 == 0;
        }
        EXPECT_EQ(previous, colony.PeopleList.Last);
        EXPECT_EQ(seen, 300000);
        EXPECT_EQ(zeros, 299999) << threads;
    }
}

// A load replaces a colony whose persons lie in the pool in list order, with holes where some
// were removed: every slot the old persons held is free again, and no other.
TEST_F(ParallelFile, LoadFreesEverySlotOfTheColonyItReplaces)
{
    const std::string text = BigText(50000, true);
    T_KOLONIA other; // persons of another colony stay where they are
    FillPersons(other, 1000, true);
    const std::string otherText = Text(other);
    {
        T_KOLONIA colony;
        for (const unsigned threads : ThreadCounts) {
            WithThreads(colony, threads, [&] { LoadText(colony, text); });
            ASSERT_EQ(colony.PeopleList.Count, 50000);
            EXPECT_EQ(colony.Pool().Live(), std::size_t{50000}) << threads;
            colony.ForEachPerson([&](T_PEOPLE* person) {
                if (person->Int3 % 7 == 3 || (person->Int3 > 20000 && person->Int3 < 21000))
                    colony.RemovePeople(person);
            });
            EXPECT_EQ(colony.Pool().Live(), static_cast<std::size_t>(colony.PeopleList.Count));
        }
    }
    EXPECT_EQ(other.Pool().Live(), std::size_t{1000});
    EXPECT_TRUE(Text(other) == otherText);
}

// Loading again and again takes the slots the replaced colony gave back: the pool does not grow.
TEST_F(ParallelFile, RepeatedLoadsReuseTheSlotsOfTheReplacedColony)
{
    const std::string text = BigText(200000, true);
    T_KOLONIA colony;
    std::vector<std::size_t> committed;
    for (int load = 0; load < 5; ++load) {
        LoadText(colony, text);
        committed.push_back(colony.Pool().Committed());
    }
    EXPECT_EQ(committed[4], committed[1]);
    EXPECT_TRUE(Text(colony) == text);
}

TEST_F(ParallelFile, LoadReportsItsProgress)
{
    WriteAll(file, BigText(100000));
    for (const unsigned threads : ThreadCounts) {
        std::vector<double> heard;
        T_KOLONIA colony;
        WithThreads(colony, threads,
                    [&] { colony.LoadFromFile(file, [&](double done) { heard.push_back(done); }); });
        ASSERT_FALSE(heard.empty()) << threads;
        EXPECT_TRUE(std::is_sorted(heard.begin(), heard.end())) << threads;
        EXPECT_EQ(heard.back(), 1.0) << threads;
    }
}

// A file large enough that a round reads its window in parts, each part by a thread of its own:
// the parts join where they should, and a Ctrl-Z or the file's end in any part ends the text there.
TEST_F(ParallelFile, LargeFilesReadInPartsLoadAsOneThreadDoes)
{
    const std::string text = BigText(160000, true);
    ASSERT_GT(text.size(), std::size_t{10} << 20);
    for (const std::size_t at :
         {std::size_t{0}, std::size_t{3} << 20, (std::size_t{9} << 20) + 7, text.size() - 30}) {
        for (const bool mark : {false, true}) {
            if (at == 0 && mark)
                continue;
            const std::string odd = at == 0 ? text
                                    : mark  ? text.substr(0, at) + "\x1A" + text.substr(at)
                                            : text.substr(0, at);
            WriteAll(file, odd);
            const std::string reference = MemoryOutcome(odd, 1);
            for (const unsigned threads : {2u, 3u, 7u}) {
                const std::string outcome = FileOutcome(file, threads);
                EXPECT_TRUE(outcome == reference) << (mark ? "Ctrl-Z" : "end") << " at " << at << ", "
                                                  << threads << " threads " << Difference(outcome, reference);
            }
        }
    }
}

// A save that fails while several threads format: the same message as with one thread, the old
// file kept, nothing left behind.
TEST_F(ParallelFile, FailedSaveReportsAsOneThreadDoes)
{
    T_KOLONIA colony;
    FillPersons(colony, 100000);
    WriteAll(file, "old");
    // Files may not grow past a megabyte: the write fails with EFBIG.
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &previous), 0);
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit small{rlim_t{1} << 20, limit.rlim_max};
    std::vector<std::string> messages;
    for (const unsigned threads : ThreadCounts) {
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        std::string message = "no failure";
        try {
            WithThreads(colony, threads, [&] { colony.SaveToFile(file); });
        } catch (const TKolonFileError& error) {
            message = error.what();
        }
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limit), 0);
        messages.push_back(message);
        EXPECT_EQ(ReadAll(file), "old") << threads;
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1) << threads;
    }
    ::sigaction(SIGXFSZ, &previous, nullptr);
    EXPECT_NE(messages[0], "no failure");
    for (const std::string& message : messages)
        EXPECT_EQ(message, messages[0]);
}

TEST_F(ParallelFile, ThreadsThatCannotBeStartedLeaveTheOneThreadResult)
{
    // A save and a load asked of four threads where none can be started: the same bytes and the same
    // colony, with no wait for a thread that does not exist.
    T_KOLONIA colony;
    FillPersons(colony, 100000);
    const std::string expected = WithThreads(colony, 1, [&] { return Text(colony); });
    const std::string loaded = MemoryOutcome(expected, 1);
    const TChildResult result = RunWithoutThreads([&] {
        return WithThreads(colony, 4, [&] {
            colony.SaveToFile(file);
            return ReadAll(file) == expected && FileOutcome(file, 4) == loaded;
        });
    });
    if (result == TChildResult::CannotRefuseThreads)
        GTEST_SKIP() << "no seccomp filter can refuse threads here";
    EXPECT_EQ(result, TChildResult::Passed) << "1: another result, 3: the child failed, died or hung";
}

} // namespace
