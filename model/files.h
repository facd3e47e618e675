// The files the colony is saved to and loaded from, and what the machine has room for.
#pragma once

#include <cstdint>
#include <string>

// An open file that closes itself.
class TInputFile {
public:
    // Opens a regular file for reading; anything else fails with its I/O message.
    explicit TInputFile(const std::string& fileName);
    ~TInputFile();
    TInputFile(const TInputFile&) = delete;
    TInputFile& operator=(const TInputFile&) = delete;

    int Fd() const { return fd_; }
    // Closes the file, reporting a failure.
    void Close();

private:
    int fd_ = -1;
};

// Replaces a file as a whole: the text goes to a fresh file next to the target, and only Commit
// puts it in the target's place, by a rename, so the target is always the old file or the new
// one. Until the commit, and whenever anything fails, the target is untouched. The fresh file
// has no name until the commit where the file system allows that, so a save killed before it
// leaves nothing behind; elsewhere it is named from the start and removed on failure, and what a
// killed save left the next save to that target removes. No save removes another's file while
// that save is running, so saves to one file from several processes each leave a whole file.
// A symbolic link is written through, not replaced.
class TReplacementFile {
public:
    explicit TReplacementFile(const std::string& fileName);
    ~TReplacementFile();
    TReplacementFile(const TReplacementFile&) = delete;
    TReplacementFile& operator=(const TReplacementFile&) = delete;

    int Fd() const { return fd_; }
    void Commit();

private:
    void Discard();
    // Gives the unnamed file its temporary name.
    void Name();
    void RemoveLeftovers() const;

    std::string target_;
    std::string folder_;
    std::string temp_; // the file's name, while it has one
    int fd_ = -1;
    bool unnamed_ = false;
    bool existed_ = false;
    unsigned mode_ = 0;
    unsigned uid_ = 0;
    unsigned gid_ = 0;
};

// Where the memory probe looks: the system's /proc and /sys under Root ("" for the real ones,
// another folder for a copy), and the limits of the address space and the data segment in
// bytes, UINT64_MAX for none.
struct TMemorySources {
    std::string Root;
    uint64_t AddressSpaceLimit = UINT64_MAX;
    uint64_t DataLimit = UINT64_MAX;
};

// What this process can still take, in bytes: the least of the machine's available memory, the
// room left in each memory control group that holds the process and in every group above it
// (cgroup v1 and v2: the limit less the usage, file pages the kernel may drop counted as free),
// and the room under the address-space and data limits. UINT64_MAX when nothing is known.
uint64_t AvailableMemory(const TMemorySources& sources);
// The same for the running process and its own limits.
uint64_t AvailableMemory();
