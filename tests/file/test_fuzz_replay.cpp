// Replays the fuzzer's seed corpus and every finding kept in fuzz/regressions through the check
// the fuzzer applies to each input.
#include "file_support.h"

#include <gtest/gtest.h>

#include <algorithm>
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

} // namespace
