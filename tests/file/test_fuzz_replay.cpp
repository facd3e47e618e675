// Replays the fuzzer's seed corpus and every finding kept in fuzz/regressions through the check
// the fuzzer applies to each input, built as the fuzzer is: with load pieces so small that inputs
// of a few kilobytes are read on several threads, and compared with one thread's reading.
#include "file_support.h"
#include "loadpiece.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<std::filesystem::path> FilesIn(const std::string& folder)
{
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.is_regular_file() && entry.path().extension() != ".md")
            files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

TEST(FuzzReplay, SeedsAndFindingsLoadSafely)
{
    std::size_t replayed = 0;
    for (const char* folder : {"/corpus", "/regressions"}) {
        for (const auto& path : FilesIn(std::string(KOLONIA_FUZZ_DIR) + folder)) {
            EXPECT_EQ(loadcheck::Check(ReadAll(path.string())), "") << path;
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u);
}

// The threads this process has.
std::size_t Threads()
{
    const auto tasks = std::filesystem::directory_iterator("/proc/self/task");
    return static_cast<std::size_t>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// A seed of 40 persons, about 3 kB, goes through the reading on several threads: the load starts
// threads in the colony's team, which keeps them for the colony's next work. Looked at in a child process of
// its own, which starts with one thread.
TEST(FuzzReplay, ShortInputsAreReadOnSeveralThreads)
{
    EXPECT_LT(LoadPieceBytes * 8, std::size_t{3000}) << "this build's pieces are too large for short inputs";
    const std::string seed = ReadAll(std::string(KOLONIA_FUZZ_DIR) + "/corpus/many-people.txt");
    ASSERT_GT(seed.size(), 2000u);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (Threads() != 1)
            ::_exit(2);
        // Counted while the colony, whose team the load used, is still there.
        T_KOLONIA colony{TRandom(4242)};
        colony.SetThreadBudget(4);
        try {
            TTextReader in(seed);
            ReadColony(colony, in, {}, loadcheck::MemoryLimit);
        } catch (const TKolonFileError&) {
            ::_exit(3);
        }
        ::_exit(Threads() > 1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 2) << "the test process had threads before the load";
    EXPECT_NE(WEXITSTATUS(status), 3) << "the seed did not load";
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the load read every piece on one thread";
}

} // namespace
