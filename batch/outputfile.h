// The files the batch tool writes (records, pictures, charts, the fan, and whatever an experiment
// lists) appear whole or not at all: each is written beside its target and put in its place
// when complete, as the colony file is saved (TReplacementFile), so a reader, a kill, a full disk
// or a second process writing the same file never meets a half-written one.
#pragma once

#include "result.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

class TReplacementFile;

namespace batch {

// One output file. Until Commit the target is the old file (or nothing), and a failure, the
// object's end without a commit, or the process's death leave it so, with nothing else behind.
// A symbolic link is written through. A target that is no file but a stream (a pipe, a terminal,
// /dev/null) is written as it goes, since it has no old content to keep: opening a pipe waits for
// its reader. Failures come as the system's reason ("No space left on device"); the first one
// sticks, and every later call does nothing and gives false.
class TOutputFile {
public:
    explicit TOutputFile(const std::string& path);
    ~TOutputFile();
    TOutputFile(const TOutputFile&) = delete;
    TOutputFile& operator=(const TOutputFile&) = delete;

    bool Ok() const { return error_.empty(); }
    const std::string& Error() const { return error_; }
    // Adds bytes; they go out in large writes.
    [[nodiscard]] bool Write(std::string_view bytes);
    // Puts the file in the target's place.
    [[nodiscard]] bool Commit();

private:
    bool Flush();
    void Failed(const std::string& reason);

    int Fd() const;

    std::unique_ptr<TReplacementFile> file_;
    int stream_ = -1; // the target itself, when it is a stream
    std::string buffer_;
    std::string error_;
};

// Writes a whole file at once.
TResult WriteWholeFile(const std::string& path, std::string_view bytes);

// The file a path makes a writer write, as one text: its folder's real path, "/" and its name,
// following a final symbolic link as writing does. Two paths give the same text exactly when
// they write the same file. A path whose folder does not exist is its own, as spelled, behind a
// "?" that no real path begins with.
std::string RealTarget(const std::string& path);

// Output files that many writers add to in turn, such as the ensemble's combined records: one
// file per real target, however it is spelled. Each is begun once, with its first writer's head,
// and put in place by CommitAll.
class TSharedOutputs {
public:
    // The file for path, begun with head when it is new. A file that failed fails every writer
    // that begins it.
    TResult Begin(const std::string& path, std::string_view head);
    // Adds to the file Begin made for path. Fails when this adding fails; to a file that failed
    // before, nothing is added and nothing said.
    TResult Add(const std::string& path, std::string_view bytes);
    // Puts every file that did not fail in its place: the paths (as first begun) and reasons of
    // those that cannot be.
    std::vector<std::pair<std::string, std::string>> CommitAll();

private:
    struct TShared {
        std::string Path; // as first begun
        std::unique_ptr<TOutputFile> File;
    };
    TShared* Find(const std::string& path);

    std::map<std::string, TShared> files_; // by real target
};

} // namespace batch
