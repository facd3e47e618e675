// Helpers shared by the batch tool's tests: scratch folders, files, and running the tool.
#pragma once

#include "canvas.h"
#include "scratch_dir.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace batchtest {

// The scratch folders the file tests use too.
using ::TScratchDir;

std::string ReadFile(const std::string& path);
// The text's lines, without their line ends.
std::vector<std::string> Lines(const std::string& text);
void WriteFile(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// Every name in a folder, sorted, those beginning with "." too (a replacement left behind would).
std::vector<std::string> Names(const std::string& folder);
// Every file of a folder with its bytes, by name; the tool's own standard streams (.stdout, ...)
// left out.
std::map<std::string, std::string> FilesIn(const std::string& folder);

// kolonia-batch's command line with the given arguments, as execv takes it. The strings live in
// the object, so it must outlive the exec.
class TToolArgv {
public:
    explicit TToolArgv(const std::vector<std::string>& arguments);
    char* const* Get() { return pointers_.data(); }

private:
    std::vector<std::string> strings_;
    std::vector<char*> pointers_;
};

struct TToolRun {
    int Status = -1; // exit status; -1 when the tool did not exit normally
    int Signal = 0;  // the signal that ended it, if one did
    std::string Out;
    std::string Err;
};

// Runs kolonia-batch in folder with the given arguments, feeding stdinText on standard input.
// Standard output and standard error go to files, so neither is a terminal.
// stdoutPath, when given, receives standard output instead (/dev/full, say); addressSpace, when
// not 0, limits the tool's address space (RLIMIT_AS) to that many bytes.
TToolRun RunTool(const std::string& folder, const std::vector<std::string>& arguments,
                 const std::string& stdinText = "", const std::string& stdoutPath = "",
                 uint64_t addressSpace = 0);

// The same with more of the tool's surroundings chosen.
struct TToolSetup {
    std::string Stdin;
    std::string StdoutPath;
    uint64_t AddressSpace = 0;
    std::vector<int> Closed;                 // standard streams the tool starts with closed
    std::string Group;                       // a control group's cgroup.procs, which the tool starts in
    std::function<void(pid_t)> WhileRunning; // called with the tool's process id once it is started
};
TToolRun RunTool(const std::string& folder, const std::vector<std::string>& arguments,
                 const TToolSetup& setup);

struct TImage {
    int Width = 0;
    int Height = 0;
    std::vector<uint32_t> Pixels; // 0xRRGGBB, rows from the top

    bool operator==(const TImage&) const = default;
};
TImage ImageOf(const TCanvas& canvas);

// Decodes a PNG file to 8-bit RGB pixels. Adds a test failure and returns an empty image when the
// file is not a sound PNG.
TImage DecodePng(const std::string& file);

// Words joined by blanks, as a command line shows them in a test's messages.
std::string Joined(const std::vector<std::string>& words);

// FNV-1a, 64 bits: pins a byte string in a golden test.
uint64_t Fnv1a(const std::string& bytes);

} // namespace batchtest
