// An output file appears whole or not at all: until it is put in place the old file stands, and
// one that is given up or fails leaves the old file and nothing beside it.
#include "batch_test_support.h"
#include "outputfile.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <sys/stat.h>
#include <thread>

namespace {

using batchtest::Names;
using batchtest::ReadFile;
using batchtest::TScratchDir;

TEST(OutputFile, OldFileStandsUntilTheNewIsPutInPlace)
{
    struct TCase {
        const char* What;
        bool Commit;      // put in place at the end
        size_t Bytes;     // written in pieces of 1000, some beyond the buffer
        bool TwiceCommit; // a second commit fails and changes nothing
    };
    const TCase cases[] = {
        {"small, put in place", true, 10, false},
        {"larger than the buffer, put in place", true, 300000, false},
        {"given up", false, 300000, false},
        {"put in place twice", true, 2000, true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        TScratchDir dir;
        batchtest::WriteFile(dir / "out.txt", "old\n");
        std::string bytes;
        for (size_t i = 0; i < c.Bytes; ++i)
            bytes += static_cast<char>('a' + i % 26);
        {
            batch::TOutputFile file(dir / "out.txt");
            for (size_t at = 0; at < bytes.size(); at += 1000) {
                ASSERT_TRUE(file.Write(std::string_view(bytes).substr(at, 1000)));
                EXPECT_EQ(ReadFile(dir / "out.txt"), "old\n");
            }
            if (c.Commit) {
                EXPECT_TRUE(file.Commit()) << file.Error();
                EXPECT_EQ(ReadFile(dir / "out.txt"), bytes);
            }
            if (c.TwiceCommit) {
                EXPECT_FALSE(file.Commit());
                EXPECT_FALSE(file.Write("more"));
                EXPECT_EQ(ReadFile(dir / "out.txt"), bytes);
            }
        }
        EXPECT_EQ(ReadFile(dir / "out.txt"), c.Commit ? bytes : "old\n");
        EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"out.txt"});
    }
}

// A target that is a stream has no old content to keep: it is written as the bytes come, and a
// pipe's reader gets them all.
TEST(OutputFile, StreamsAreWrittenAsTheyGo)
{
    TScratchDir dir;
    EXPECT_TRUE(batch::WriteWholeFile("/dev/null", "bytes"));
    EXPECT_EQ(batch::WriteWholeFile("/dev/full", "bytes").Reason(), "No space left on device");
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    std::string read;
    std::thread reader([&] { read = ReadFile(dir / "pipe"); });
    const std::string bytes(200000, 'x');
    batch::TOutputFile file(dir / "pipe");
    EXPECT_TRUE(file.Write(bytes));
    EXPECT_TRUE(file.Commit()) << file.Error();
    reader.join();
    EXPECT_EQ(read, bytes);
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"pipe"});
}

// A file that cannot be begun says why, the system's words, and changes nothing.
TEST(OutputFile, FailuresAreTheSystemsReasons)
{
    TScratchDir dir;
    std::filesystem::create_directory(dir / "folder");
    struct TCase {
        std::string Path;
        const char* Reason;
    };
    const TCase cases[] = {
        {dir / "missing/out.txt", "No such file or directory"},
        {dir / "folder", "Is a directory"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Path);
        const batch::TResult written = batch::WriteWholeFile(c.Path, "bytes");
        EXPECT_FALSE(written);
        EXPECT_EQ(written.Reason(), c.Reason);
        batch::TOutputFile file(c.Path);
        EXPECT_FALSE(file.Ok());
        EXPECT_FALSE(file.Write("x"));
        EXPECT_FALSE(file.Commit());
        EXPECT_EQ(file.Error(), c.Reason);
    }
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"folder"});
    EXPECT_TRUE(std::filesystem::is_empty(dir / "folder"));
}

} // namespace
