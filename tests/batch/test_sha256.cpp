// The digest against the standard's vectors and against the system's sha256sum, fed whole and in
// pieces of every size around the 64-byte block and its 56-byte padding edge.
#include "sha256.h"

#include "batch_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sys/wait.h>

namespace {

using namespace batchtest;

// Checks the one-call digest and the incremental hasher in two ways. Fixed inputs are compared
// with literal digests, which needs no outside program. Pseudo-random bytes are written to a
// scratch file, SystemDigest has sha256sum hash that file, and its answer is what the whole and
// the piecewise digests must both equal. When SystemDigest fails it returns a message no digest
// can equal, so the comparison fails and shows it.
TEST(Sha256, KnownVectors)
{
    struct TCase {
        std::string Input;
        const char* Digest;
    };
    const TCase cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmno"
         "pqrs"
         "tnopqrstu",
         "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const TCase& c : cases)
        EXPECT_EQ(batch::Sha256Hex(c.Input), c.Digest) << c.Input.size() << " bytes";
}

// The digest sha256sum gives for a file.
std::string SystemDigest(const std::string& path)
{
    // The quotes keep spaces in the path from splitting it; the path itself must hold no single
    // quote.
    const std::string command = "sha256sum '" + path + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "popen failed";
    char line[256] = {};
    const bool got = std::fgets(line, sizeof line, pipe) != nullptr;
    // Closed before any check, so the child is reaped even when nothing was read.
    const int status = ::pclose(pipe);
    // popen succeeds even without a sha256sum to run; the shell's nonzero exit status tells.
    if (!got || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "sha256sum failed";
    return std::string(line).substr(0, 64);
}

TEST(Sha256, AgreesWithSha256sumWholeAndInPieces)
{
    TScratchDir dir;
    std::mt19937 random(20261226);
    // Padding adds at least 9 bytes: 55 + 9 fills one block, 56 spills into a second; 119 and 120
    // repeat this a block later.
    for (const size_t size : {1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u, 65537u}) {
        std::string bytes(size, '\0');
        for (char& byte : bytes)
            byte = static_cast<char>(random());
        WriteFile(dir / "input", bytes);
        const std::string expected = SystemDigest(dir / "input");
        EXPECT_EQ(batch::Sha256Hex(bytes), expected) << size << " bytes whole";
        for (const size_t piece : {1u, 3u, 55u, 63u, 64u, 65u}) {
            batch::TSha256 sha;
            // substr clamps the last piece: 65 bytes in pieces of 64 are added as 64, then 1.
            for (size_t at = 0; at < bytes.size(); at += piece)
                sha.Add(std::string_view(bytes).substr(at, piece));
            EXPECT_EQ(batch::Sha256Hex(sha.Finish()), expected) << size << " bytes in pieces of " << piece;
        }
    }
}

} // namespace
