// Saves that are killed, stopped or run side by side, each in a process of its own: whatever
// happens to a saving process, the colony file is the old one or the new one, whole, and no
// other file stays in its folder.
#include "file_support.h"
#include "worker.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int32_t Persons = 100000;

// The names in a folder other than kolon.txt.
std::vector<std::string> Others(const std::filesystem::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename() != "kolon.txt")
            names.push_back(entry.path().filename().string());
    return names;
}

// The name a save of kolon.txt gives its replacement before the rename: ".kolon.txt.", 16 hex
// digits, ".tmp".
bool IsReplacementName(const std::string& name)
{
    const std::string head = ".kolon.txt.";
    if (name.size() != head.size() + 16 + 4 || name.compare(0, head.size(), head) != 0 ||
        name.compare(name.size() - 4, 4, ".tmp") != 0)
        return false;
    for (std::size_t i = head.size(); i < head.size() + 16; ++i)
        if (std::string_view("0123456789abcdef").find(name[i]) == std::string_view::npos)
            return false;
    return true;
}

std::vector<std::string> SaveArgs(const std::string& file, int32_t persons, int seed, bool named)
{
    std::vector<std::string> args{"save", file, std::to_string(persons), std::to_string(seed)};
    if (named)
        args.push_back("named");
    return args;
}

// Waits until the worker has written `bytes` bytes in all, or has ended; false if neither comes
// within ten seconds.
bool AwaitWritten(const TWorker& worker, uint64_t bytes)
{
    for (const Clock::time_point end = Clock::now() + std::chrono::seconds(10); Clock::now() < end;) {
        if (worker.Written() >= bytes)
            return true;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return false;
}

// A save run to its end. Returns the time from its `size`-th byte written to its end, in
// seconds, or a negative number where the worker cannot run as asked.
double FullSave(const std::string& file, int32_t persons, int seed, bool named, uint64_t size = 0)
{
    TWorker worker(SaveArgs(file, persons, seed, named));
    const std::string ready = worker.ReadLine();
    if (ready == "cannot refuse unnamed files here")
        return -1;
    EXPECT_EQ(ready, "ready");
    const uint64_t start = worker.Written();
    EXPECT_TRUE(AwaitWritten(worker, start + size));
    const Clock::time_point written = Clock::now();
    EXPECT_EQ(worker.ReadLine(), "saved");
    const double seconds = std::chrono::duration<double>(Clock::now() - written).count();
    const int status = worker.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << TWorker::Describe(status);
    return seconds;
}

// Kills a save of Persons persons over an existing file at moments spread over its whole length,
// and checks what each kill left. The moments are set by the save's progress, not by the clock,
// so that they stay spread however fast the machine runs: most kills come once a share of the
// file's bytes is written, the rest in the flush, naming and rename after the last byte.
void KillSaves(bool named)
{
    TScratchDir dir;
    const std::string file = dir / "kolon.txt";
    ASSERT_GE(FullSave(file, Persons, 1, false), 0);
    const std::string oldText = ReadAll(file);
    if (FullSave(file, Persons, 2, named) < 0)
        GTEST_SKIP() << "a seccomp filter that refuses unnamed files cannot be set here";
    const std::string newText = ReadAll(file);
    ASSERT_NE(oldText, newText);
    // How long the save runs on after its last byte: the middle one of three, as other tests
    // may run beside this one.
    double tails[3];
    for (double& tail : tails)
        tail = FullSave(file, Persons, 2, named, newText.size());
    std::sort(std::begin(tails), std::end(tails));
    const double tail = tails[1];

    constexpr int Kills = 40;
    constexpr double Reach = 1.4; // beyond 1: after the last byte, up to two tails
    int keptOld = 0, tookNew = 0, leftovers = 0;
    for (int kill = 0; kill < Kills; ++kill) {
        SCOPED_TRACE("kill " + std::to_string(kill));
        WriteAll(file, oldText);
        {
            TWorker worker(SaveArgs(file, Persons, 2, named));
            ASSERT_EQ(worker.ReadLine(), "ready");
            const uint64_t start = worker.Written();
            const double share = Reach * (kill + 0.5) / Kills;
            ASSERT_TRUE(AwaitWritten(
                worker,
                start + static_cast<uint64_t>(std::min(share, 1.0) * static_cast<double>(newText.size()))));
            if (share > 1)
                std::this_thread::sleep_for(
                    std::chrono::duration<double>((share - 1) / (Reach - 1) * 2 * tail));
            worker.Signal(SIGKILL);
            worker.Wait();
        }
        const std::string text = ReadAll(file);
        ASSERT_TRUE(text == oldText || text == newText) << "the file holds " << text.size() << " bytes";
        (text == oldText ? keptOld : tookNew) += 1;
        T_KOLONIA colony;
        ASSERT_NO_THROW(colony.LoadFromFile(file));
        EXPECT_EQ(colony.PeopleList.Count, Persons);

        const std::vector<std::string> others = Others(dir.Path());
        if (others.empty())
            continue;
        // A named temporary lives as long as the save. An unnamed file gets its name only at the
        // commit, finished and flushed, for the moment between naming it and the rename; only a
        // kill in that moment leaves it behind.
        ++leftovers;
        ASSERT_EQ(others.size(), 1u) << others[0] << " " << others[1];
        ASSERT_TRUE(IsReplacementName(others[0])) << others[0];
        const std::string left = ReadAll(dir / others[0]);
        if (named) {
            EXPECT_EQ(left, newText.substr(0, left.size()));
        } else {
            EXPECT_EQ(left, newText);
            EXPECT_EQ(text, oldText);
        }
        // Nobody is writing it any more, so the next save takes it away.
        colony.SaveToFile(file);
        EXPECT_EQ(ReadAll(file), text);
        EXPECT_TRUE(Others(dir.Path()).empty()) << others[0];
    }
    std::printf("%d kills, the last ones up to %.1f ms after the last byte: %d kept the old file, %d "
                "found the new one, %d left a replacement behind\n",
                Kills, 2 * tail * 1000, keptOld, tookNew, leftovers);
    // Without kills before the commit the test proves nothing. Seven in ten come before the
    // last byte is written.
    EXPECT_GE(keptOld, Kills / 4);
    if (!named) {
        EXPECT_LE(leftovers, 1) << "a kill left the unnamed file behind outside the commit";
    }
}

TEST(KilledSave, LeavesTheOldFileOrTheNewOneAndNothingElse)
{
    KillSaves(false);
}

// Where the file system has no unnamed files, the save writes a named temporary; what a kill
// leaves of it the next save removes.
TEST(KilledSave, WithoutUnnamedFilesTheNextSaveRemovesWhatAKillLeft)
{
    KillSaves(true);
}

// What a save takes for a leftover of its own: only a regular file named as its replacements
// are, that no process holds.
TEST(ConcurrentSave, ASaveRemovesOnlyTheLeftoversOfItsOwnFile)
{
    TScratchDir dir;
    const std::string file = dir / "kolon.txt";
    const std::string leftover = ".kolon.txt.0123456789abcdef.tmp";
    const std::string kept[] = {
        "kolon.txt.0123456789abcdef.tmp",  // not hidden
        ".kolon.txt.0123456789ABCDEF.tmp", // not our digits
        ".kolon.txt.0123456789abcde.tmp",  // one digit short
        ".kolon.txt.0123456789abcdeg.tmp", // a letter past the digits
        ".kolon.txt.ghijklmnopqrstuv.tmp", ".kolon.txt.0123456789abcdef.bak",
        ".other.txt.0123456789abcdef.tmp", // another file's
        ".kolon.txt.1111111111111111.tmp", // a folder
        ".kolon.txt.2222222222222222.tmp", // a link
    };
    WriteAll(dir / leftover, "half a colony");
    for (const std::string& name : kept)
        WriteAll(dir / name, "keep");
    std::filesystem::remove(dir / kept[7]);
    std::filesystem::create_directory(dir / kept[7]);
    std::filesystem::remove(dir / kept[8]);
    std::filesystem::create_symlink(leftover, dir / kept[8]);

    T_KOLONIA colony;
    colony.SaveToFile(file);
    EXPECT_FALSE(std::filesystem::exists(dir / leftover));
    for (const std::string& name : kept)
        EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(dir / name))) << name;
    EXPECT_EQ(Others(dir.Path()).size(), std::size(kept));
}

// A save never removes the temporary of a save that is still running: here one is stopped in the
// middle of writing while another save to the same file runs to its end.
TEST(ConcurrentSave, TheTemporaryOfARunningSaveIsKept)
{
    TScratchDir dir;
    const std::string file = dir / "kolon.txt";
    constexpr int32_t persons = 3 * Persons;
    if (FullSave(file, persons, 5, true) < 0)
        GTEST_SKIP() << "a seccomp filter that refuses unnamed files cannot be set here";
    const std::string workerText = ReadAll(file);
    std::filesystem::remove(file);

    TWorker worker(SaveArgs(file, persons, 5, true));
    ASSERT_EQ(worker.ReadLine(), "ready");
    // Stopped once its temporary is there and locked: a save that finds a new temporary not yet
    // locked may remove it, and its maker, finding it gone, makes another.
    const auto locked = [](const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        const bool held = fd >= 0 && ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
        if (fd >= 0)
            ::close(fd);
        return held;
    };
    std::vector<std::string> others;
    for (int attempt = 0; attempt < 1000 && others.empty(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        worker.Signal(SIGSTOP);
        siginfo_t state{}; // stopped (or ended), and left to be waited for
        ::waitid(P_PID, static_cast<id_t>(worker.Pid()), &state, WSTOPPED | WEXITED | WNOWAIT);
        others = Others(dir.Path());
        if (others.size() != 1 || !locked(dir / others[0])) {
            others.clear();
            worker.Signal(SIGCONT);
        }
    }
    ASSERT_EQ(others.size(), 1u) << "the worker's temporary never showed";
    struct stat before {};
    ASSERT_EQ(::stat((dir / others[0]).c_str(), &before), 0);

    T_KOLONIA colony;
    FillSample(colony);
    colony.SaveToFile(file);
    EXPECT_EQ(ReadAll(file), Text(colony));
    struct stat after {};
    ASSERT_EQ(::stat((dir / others[0]).c_str(), &after), 0) << "the running save's temporary was removed";
    EXPECT_EQ(after.st_ino, before.st_ino);

    worker.Signal(SIGCONT);
    EXPECT_EQ(worker.ReadLine(), "saved");
    const int status = worker.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << TWorker::Describe(status);
    EXPECT_EQ(ReadAll(file), workerText);
    EXPECT_TRUE(Others(dir.Path()).empty());
}

// A save stopped with its replacement named, right before the rename, while another save to the
// same file runs to its end: the running save's replacement stays, and both saves succeed.
TEST(ConcurrentSave, AReplacementNamedButNotYetRenamedIsKept)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed files");
        TScratchDir dir;
        const std::string file = dir / "kolon.txt";
        std::vector<std::string> args = SaveArgs(file, 1000, 3, named);
        args.push_back("pause");
        TWorker worker(args);
        const std::string ready = worker.ReadLine();
        if (ready == "cannot refuse unnamed files here")
            GTEST_SKIP() << "a seccomp filter that refuses unnamed files cannot be set here";
        ASSERT_EQ(ready, "ready");
        ASSERT_EQ(worker.ReadLine(), "renaming");
        siginfo_t state{}; // stopped (or ended), and left to be waited for
        ::waitid(P_PID, static_cast<id_t>(worker.Pid()), &state, WSTOPPED | WEXITED | WNOWAIT);
        ASSERT_EQ(state.si_code, CLD_STOPPED);
        const std::vector<std::string> others = Others(dir.Path());
        ASSERT_EQ(others.size(), 1u);
        ASSERT_TRUE(IsReplacementName(others[0])) << others[0];

        T_KOLONIA colony;
        FillSample(colony);
        colony.SaveToFile(file);
        EXPECT_EQ(ReadAll(file), Text(colony));
        EXPECT_EQ(Others(dir.Path()), others) << "the stopped save's replacement was removed";

        worker.Signal(SIGCONT);
        EXPECT_EQ(worker.ReadLine(), "saved");
        const int status = worker.Wait();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << TWorker::Describe(status);
        EXPECT_TRUE(Others(dir.Path()).empty());
        T_KOLONIA loaded;
        loaded.LoadFromFile(file);
        EXPECT_EQ(loaded.PeopleList.Count, 1000);
    }
}

// A replacement's name is made of the target's name and more, which for the longest names a
// folder holds would be too long: saves to them still succeed and leave only the target.
TEST(ConcurrentSave, TargetsWithTheLongestNamesSaveAndLeaveNothingBehind)
{
    for (const bool named : {false, true}) {
        for (const std::size_t length : {240u, 255u}) {
            SCOPED_TRACE((named ? "named temporaries, " : "unnamed files, ") + std::to_string(length));
            TScratchDir dir;
            const std::string file = dir / std::string(length, 'k');
            for (const int seed : {1, 2}) {
                if (FullSave(file, 1000, seed, named) < 0)
                    GTEST_SKIP() << "a seccomp filter that refuses unnamed files cannot be set here";
            }
            T_KOLONIA loaded;
            loaded.LoadFromFile(file);
            EXPECT_EQ(loaded.PeopleList.Count, 1000);
            EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), {}), 1);
        }
    }
}

// Two processes saving different colonies to one file at the same moment each succeed, and the
// file is one of the two, whole.
TEST(ConcurrentSave, TwoProcessesSavingOneFileEachLeaveAWholeFile)
{
    for (const bool named : {false, true}) {
        SCOPED_TRACE(named ? "named temporaries" : "unnamed files");
        TScratchDir dir;
        const std::string file = dir / "kolon.txt";
        const int32_t persons[2] = {Persons / 2, Persons};
        std::string texts[2];
        for (int i = 0; i < 2; ++i) {
            if (FullSave(file, persons[i], 10 + i, named) < 0)
                GTEST_SKIP() << "a seccomp filter that refuses unnamed files cannot be set here";
            texts[i] = ReadAll(file);
        }
        for (int round = 0; round < 5; ++round) {
            TWorker first(SaveArgs(file, persons[0], 10, named));
            TWorker second(SaveArgs(file, persons[1], 11, named));
            for (TWorker* worker : {&first, &second}) {
                EXPECT_EQ(worker->ReadLine(), "ready");
                EXPECT_EQ(worker->ReadLine(), "saved");
                const int status = worker->Wait();
                EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << TWorker::Describe(status);
            }
            const std::string text = ReadAll(file);
            EXPECT_TRUE(text == texts[0] || text == texts[1]) << "round " << round;
            EXPECT_TRUE(Others(dir.Path()).empty()) << "round " << round;
        }
    }
}

} // namespace
