/*
 * Gives the batch tests their file helpers, a way to run the real tool as a child process, and
 * decoding and hashing for what it writes. A run passes its standard streams through files in the
 * test's folder: input is written before the fork, and output is read after the child has ended.
 * Those files have names beginning with a dot, which is how a folder's listing can leave them out.
 * Problems in starting the tool show up in the returned status rather than as a test failure.
 */
#include "batch_test_support.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace batchtest {

// A file that cannot be opened reads as an empty string, so a test that must tell missing from
// empty has to ask FileExists too.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// A final line end adds no empty line: "a\nb" and "a\nb\n" both give two lines, while blank lines
// in between are kept.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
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

std::vector<std::string> Names(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // A directory is listed in no particular order, so the names are sorted to make comparisons
    // stable.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> FilesIn(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name[0] != '.')
            files[name] = ReadFile(entry.path().string());
    }
    return files;
}

TToolArgv::TToolArgv(const std::vector<std::string>& arguments) : strings_{KOLONIA_BATCH_PATH}
{
    // All strings are in place before any pointer is taken: growing the vector moves the strings,
    // and a short string's characters may move with it.
    strings_.insert(strings_.end(), arguments.begin(), arguments.end());
    for (std::string& argument : strings_)
        pointers_.push_back(argument.data());
    // execv finds the end of the arguments by this null pointer.
    pointers_.push_back(nullptr);
}

TToolRun RunTool(const std::string& folder, const std::vector<std::string>& arguments,
                 const std::string& stdinText, const std::string& stdoutPath, uint64_t addressSpace)
{
    TToolSetup setup;
    setup.Stdin = stdinText;
    setup.StdoutPath = stdoutPath;
    setup.AddressSpace = addressSpace;
    return RunTool(folder, arguments, setup);
}

TToolRun RunTool(const std::string& folder, const std::vector<std::string>& arguments,
                 const TToolSetup& setup)
{
    const std::string in = folder + "/.stdin", err = folder + "/.stderr";
    const std::string out = setup.StdoutPath.empty() ? folder + "/.stdout" : setup.StdoutPath;
    WriteFile(in, setup.Stdin);
    // Built before the fork and kept on this stack, so the child's copy still holds the strings
    // when it reaches execv.
    TToolArgv argv(arguments);

    const pid_t pid = ::fork();
    if (pid == 0) {
        // The files are opened before chdir, so a relative folder or output path still counts from
        // the test's own directory.
        const int inFd = ::open(in.c_str(), O_RDONLY);
        // Only the tool's own .stdout file is emptied first; a path chosen by the test is opened
        // as it stands.
        const int outFd =
            ::open(out.c_str(), O_WRONLY | O_CREAT | (setup.StdoutPath.empty() ? O_TRUNC : 0), 0644);
        const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // _exit ends the child without running the test program's exit handlers or flushing its
        // copied buffers. The test sees a status of 127.
        if (inFd < 0 || outFd < 0 || errFd < 0 || ::chdir(folder.c_str()) != 0 || ::dup2(inFd, 0) < 0 ||
            ::dup2(outFd, 1) < 0 || ::dup2(errFd, 2) < 0)
            ::_exit(127);
        // Closed after dup2, which would otherwise open the same descriptors again.
        for (const int fd : setup.Closed)
            ::close(fd);
        const rlimit limit{setup.AddressSpace, setup.AddressSpace};
        if (setup.AddressSpace != 0 && ::setrlimit(RLIMIT_AS, &limit) != 0)
            ::_exit(127);
        if (!setup.Group.empty()) {
            // The tool starts inside the group, every thread and process it makes with it.
            const int group = ::open(setup.Group.c_str(), O_WRONLY);
            // Status 126 tells a failure to join the group from the 127 of the other setup steps
            // and of execv.
            const std::string self = std::to_string(::getpid());
            if (group < 0 || ::write(group, self.data(), self.size()) != static_cast<ssize_t>(self.size()))
                ::_exit(126);
            ::close(group);
        }
        ::execv(argv.Get()[0], argv.Get());
        ::_exit(127);
    }
    TToolRun run;
    if (pid < 0)
        return run;
    // Called before waitpid, so the process id cannot have been reused even if the tool has ended.
    // The child may not have reached execv yet.
    if (setup.WhileRunning)
        setup.WhileRunning(pid);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid)
        return run;
    // Just one of the two is set: a tool ended by a signal keeps Status at -1.
    if (WIFEXITED(status))
        run.Status = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        run.Signal = WTERMSIG(status);
    run.Err = ReadFile(err);
    std::filesystem::remove(in);
    std::filesystem::remove(err);
    // Output sent to a chosen path is neither read nor removed, and Out stays empty.
    if (setup.StdoutPath.empty()) {
        run.Out = ReadFile(out);
        std::filesystem::remove(out);
    }
    return run;
}

TImage ImageOf(const TCanvas& canvas)
{
    return {canvas.Width(), canvas.Height(), canvas.Pixels()};
}

// libpng, not the writer's own library, reads the file back: its checks of every chunk, checksum
// and filter make a round trip proof of a sound file.
TImage DecodePng(const std::string& file)
{
    png_image png = {};
    png.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_memory(&png, file.data(), file.size()) == 0) {
        ADD_FAILURE() << "not a PNG: " << png.message;
        return {};
    }
    // Set before the size is worked out, because PNG_IMAGE_SIZE depends on the format: at three
    // bytes a pixel, a 2 x 2 image takes 12.
    png.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(PNG_IMAGE_SIZE(png));
    if (png_image_finish_read(&png, nullptr, rgb.data(), 0, nullptr) == 0) {
        ADD_FAILURE() << "PNG does not decode: " << png.message;
        png_image_free(&png);
        return {};
    }
    TImage image;
    image.Width = static_cast<int>(png.width);
    image.Height = static_cast<int>(png.height);
    // Packs each three bytes with red highest: 0x12, 0x34, 0x56 become 0x123456.
    for (size_t p = 0; p + 2 < rgb.size(); p += 3)
        image.Pixels.push_back(uint32_t{rgb[p]} << 16 | uint32_t{rgb[p + 1]} << 8 | rgb[p + 2]);
    return image;
}

uint64_t Fnv1a(const std::string& bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (const char c : bytes) {
        // The cast keeps bytes from 0x80 up from being sign-extended over the high bits. The
        // product wraps at 64 bits, as the hash intends.
        hash ^= static_cast<uint8_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string Joined(const std::vector<std::string>& words)
{
    std::string joined;
    // The blank goes before a word once there is text to part it from, so "--runs" and "2" give
    // "--runs 2" with none at either end.
    for (const std::string& word : words)
        joined += (joined.empty() ? "" : " ") + word;
    return joined;
}

} // namespace batchtest
