#include "batch_test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace batchtest {

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

bool FileExists(const std::string& path)
{
    return std::filesystem::exists(path);
}

TToolRun RunTool(const std::string& folder, const std::vector<std::string>& arguments,
                 const std::string& stdinText, const std::string& stdoutPath)
{
    const std::string in = folder + "/.stdin", err = folder + "/.stderr";
    const std::string out = stdoutPath.empty() ? folder + "/.stdout" : stdoutPath;
    WriteFile(in, stdinText);
    std::vector<std::string> argv = {KOLONIA_BATCH_PATH};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> cargv;
    for (std::string& argument : argv)
        cargv.push_back(argument.data());
    cargv.push_back(nullptr);

    const pid_t pid = ::fork();
    if (pid == 0) {
        const int inFd = ::open(in.c_str(), O_RDONLY);
        const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | (stdoutPath.empty() ? O_TRUNC : 0), 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (inFd < 0 || outFd < 0 || errFd < 0 || ::chdir(folder.c_str()) != 0 || ::dup2(inFd, 0) < 0 ||
            ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
            ::_exit(127);
        ::execv(cargv[0], cargv.data());
        ::_exit(127);
    }
    TToolRun run;
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return run;
    if (WIFEXITED(status))
        run.Status = WEXITSTATUS(status);
    run.Err = ReadFile(err);
    std::filesystem::remove(in);
    std::filesystem::remove(err);
    if (stdoutPath.empty()) {
        run.Out = ReadFile(out);
        std::filesystem::remove(out);
    }
    return run;
}

TImage ImageOf(const TCanvas& canvas)
{
    return {canvas.Width(), canvas.Height(), canvas.Pixels()};
}

namespace {

uint32_t BigEndian(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (size_t i = 0; i < 4; ++i)
        value = value << 8 | static_cast<uint8_t>(bytes.at(at + i));
    return value;
}

// Bit by bit, unlike the encoder's table.
uint32_t SlowCrc32(const std::string& bytes)
{
    uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<uint8_t>(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

uint32_t SlowAdler32(const std::string& bytes)
{
    uint64_t a = 1, b = 0;
    for (const char c : bytes) {
        a = (a + static_cast<uint8_t>(c)) % 65521;
        b = (b + a) % 65521;
    }
    return static_cast<uint32_t>(b << 16 | a);
}

} // namespace

TImage DecodeStoredPng(const std::string& file)
{
    TImage image;
    const std::string signature = "\x89PNG\r\n\x1a\n";
    if (file.compare(0, 8, signature) != 0) {
        ADD_FAILURE() << "no PNG signature";
        return {};
    }
    // Chunks: IHDR first, then IDAT, then IEND last.
    std::vector<std::string> types;
    std::string header, zlib;
    size_t at = 8;
    while (at < file.size()) {
        if (at + 12 > file.size()) {
            ADD_FAILURE() << "truncated chunk at " << at;
            return {};
        }
        const uint32_t length = BigEndian(file, at);
        if (at + 12 + length > file.size()) {
            ADD_FAILURE() << "chunk longer than the file at " << at;
            return {};
        }
        const std::string typeAndData = file.substr(at + 4, 4 + length);
        const std::string type = typeAndData.substr(0, 4);
        if (BigEndian(file, at + 8 + length) != SlowCrc32(typeAndData)) {
            ADD_FAILURE() << "bad CRC in chunk " << type;
            return {};
        }
        types.push_back(type);
        if (type == "IHDR")
            header = typeAndData.substr(4);
        if (type == "IDAT")
            zlib += typeAndData.substr(4);
        at += 12 + length;
    }
    if (types != std::vector<std::string>{"IHDR", "IDAT", "IEND"} || header.size() != 13) {
        ADD_FAILURE() << "unexpected chunk layout";
        return {};
    }
    const int width = static_cast<int>(BigEndian(header, 0));
    const int height = static_cast<int>(BigEndian(header, 4));
    if (header.substr(8) != std::string("\x08\x02\x00\x00\x00", 5)) {
        ADD_FAILURE() << "not 8-bit RGB, deflate, no interlace";
        return {};
    }

    // zlib: header, stored blocks, Adler-32 of the raw bytes.
    if (zlib.size() < 6 || (static_cast<uint8_t>(zlib[0]) * 256 + static_cast<uint8_t>(zlib[1])) % 31 != 0 ||
        (zlib[0] & 0x0F) != 8 || (zlib[1] & 0x20) != 0) {
        ADD_FAILURE() << "bad zlib header";
        return {};
    }
    std::string raw;
    size_t z = 2;
    for (bool final = false; !final;) {
        if (z + 5 > zlib.size()) {
            ADD_FAILURE() << "truncated deflate block";
            return {};
        }
        const auto blockHeader = static_cast<uint8_t>(zlib[z]);
        final = (blockHeader & 1) != 0;
        if ((blockHeader & 0x06) != 0) {
            ADD_FAILURE() << "not a stored block";
            return {};
        }
        const unsigned len = static_cast<uint8_t>(zlib[z + 1]) | static_cast<uint8_t>(zlib[z + 2]) << 8;
        const unsigned nlen = static_cast<uint8_t>(zlib[z + 3]) | static_cast<uint8_t>(zlib[z + 4]) << 8;
        if ((len ^ nlen) != 0xFFFF || z + 5 + len > zlib.size()) {
            ADD_FAILURE() << "bad stored block length";
            return {};
        }
        raw += zlib.substr(z + 5, len);
        z += 5 + len;
    }
    if (z + 4 != zlib.size() || BigEndian(zlib, z) != SlowAdler32(raw)) {
        ADD_FAILURE() << "bad Adler-32 or trailing bytes";
        return {};
    }
    const size_t rowBytes = 1 + 3 * static_cast<size_t>(width);
    if (raw.size() != rowBytes * static_cast<size_t>(height)) {
        ADD_FAILURE() << "image data of " << raw.size() << " bytes for " << width << " x " << height;
        return {};
    }
    image.Width = width;
    image.Height = height;
    for (int y = 0; y < height; ++y) {
        const size_t row = rowBytes * static_cast<size_t>(y);
        if (raw[row] != 0) {
            ADD_FAILURE() << "row " << y << " uses filter " << int(raw[row]);
            return {};
        }
        for (int x = 0; x < width; ++x) {
            const size_t p = row + 1 + 3 * static_cast<size_t>(x);
            image.Pixels.push_back(static_cast<uint32_t>(static_cast<uint8_t>(raw[p])) << 16 |
                                   static_cast<uint32_t>(static_cast<uint8_t>(raw[p + 1])) << 8 |
                                   static_cast<uint8_t>(raw[p + 2]));
        }
    }
    return image;
}

uint64_t Fnv1a(const std::string& bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

} // namespace batchtest
