// The files the colony is saved to and loaded from.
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
