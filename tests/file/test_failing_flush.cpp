// Saving on a system whose disk cannot flush a file (failing_fsync.cpp): the data a save wrote may
// never reach the disk, so the save fails and the old file stays in place.
#include "actions.h"
#include "file_support.h"
#include "fileerror.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <exception>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

TEST(FailingFlush, TheFileIsReallyNotFlushed)
{
    TScratchDir dir;
    WriteAll(dir / "probe", "x");
    const int fd = ::open((dir / "probe").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    errno = 0;
    EXPECT_EQ(::fsync(fd), -1);
    EXPECT_EQ(errno, EIO);
    ::close(fd);
}

TEST(FailingFlush, SaveFailsWithAWriteFaultAndKeepsTheOldFile)
{
    TScratchDir dir;
    const std::string file = dir / "kolon.txt";
    WriteAll(file, "the old colony\r\n");
    T_KOLONIA colony;
    FillSample(colony);
    std::string shown = "no failure";
    try {
        actions::Write(colony, file);
    } catch (const std::exception& error) {
        shown = actions::ErrorText(error);
    }
    EXPECT_EQ(shown, "I/O error 29.");
    EXPECT_EQ(ReadAll(file), "the old colony\r\n");
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.Path()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"kolon.txt"});
}

} // namespace
