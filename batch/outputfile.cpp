/*
 * Writes output so that an ordinary target changes only on commit, while pipes and character
 * devices are written directly. TOutputFile gathers small writes in a buffer; a failure drops that
 * buffer and closes what was open, after which Write and Commit return false. TSharedOutputs keeps
 * one such file per real target, found through RealTarget, so that several spellings of a path
 * feed the same file until CommitAll.
 */
#include "outputfile.h"

#include "fileerror.h"
#include "replacementfile.h"
#include "toolfiles.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace batch {

namespace {

// Large enough that a long record goes out in few writes, small enough to be nothing beside a
// colony.
constexpr size_t FlushSize = size_t{1} << 16;

std::string ReasonOf(const TKolonFileError& error)
{
    return error.SystemError != 0 ? std::strerror(error.SystemError) : error.what();
}

// realpath(3) as a string; empty when the path does not resolve.
std::string RealPath(const std::string& path)
{
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr)
        return {};
    std::string text = real;
    std::free(real);
    return text;
}

} // namespace

TOutputFile::TOutputFile(const std::string& path)
{
    // stat follows symbolic links, so a link to a pipe is written directly too.
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0 && (S_ISFIFO(target.st_mode) || S_ISCHR(target.st_mode))) {
        // A wait for a pipe's reader that a signal cuts short (Ctrl-C) is not taken up again.
        stream_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (stream_ < 0)
            Failed(std::strerror(errno));
        return;
    }
    try {
        file_ = std::make_unique<TReplacementFile>(path);
    } catch (const TKolonFileError& error) {
        Failed(ReasonOf(error));
    }
}

TOutputFile::~TOutputFile()
{
    if (stream_ >= 0)
        ::close(stream_);
}

int TOutputFile::Fd() const
{
    return stream_ >= 0 ? stream_ : file_->Fd();
}

void TOutputFile::Failed(const std::string& reason)
{
    error_ = reason.empty() ? "the file cannot be written" : reason;
    file_.reset(); // the replacement is given up; the target stays as it was
    if (stream_ >= 0)
        ::close(stream_);
    stream_ = -1;
    buffer_.clear();
    buffer_.shrink_to_fit();
}

bool TOutputFile::Flush()
{
    if (!Ok())
        return false;
    if (buffer_.empty())
        return true;
    const TResult written = WriteAll(Fd(), buffer_.data(), buffer_.size());
    buffer_.clear();
    if (!written)
        Failed(written.Reason());
    return Ok();
}

bool TOutputFile::Write(std::string_view bytes)
{
    if (!Ok())
        return false;
    // No error and nothing open means that Commit has already succeeded.
    if (file_ == nullptr && stream_ < 0) {
        Failed("the file was put in place already");
        return false;
    }
    // With 60000 bytes held, 10000 more would pass 65536, so the held ones go out first and the
    // new ones are buffered. A piece of 65536 or more finds the buffer empty below, which keeps
    // the bytes in order.
    if (buffer_.size() + bytes.size() > FlushSize && !Flush())
        return false;
    if (bytes.size() >= FlushSize) {
        const TResult written = WriteAll(Fd(), bytes.data(), bytes.size());
        if (!written)
            Failed(written.Reason());
        return Ok();
    }
    buffer_.append(bytes);
    return true;
}

bool TOutputFile::Commit()
{
    if (Ok() && file_ == nullptr && stream_ < 0)
        Failed("the file was put in place already");
    if (!Flush())
        return false;
    if (stream_ >= 0) {
        const int stream = stream_;
        // Cleared before the close, so that neither Failed nor the destructor closes the same
        // descriptor again.
        stream_ = -1;
        if (::close(stream) != 0 && errno != EINTR) {
            Failed(std::strerror(errno));
            return false;
        }
        return true;
    }
    try {
        file_->Commit();
        file_.reset();
        return true;
    } catch (const TKolonFileError& error) {
        Failed(ReasonOf(error));
        return false;
    }
}

TResult WriteWholeFile(const std::string& path, std::string_view bytes)
{
    TOutputFile file(path);
    if (file.Write(bytes) && file.Commit())
        return {};
    return TResult::Failure(file.Error());
}

std::string RealTarget(const std::string& spelled)
{
    // Writing goes through symbolic links to the file they lead to, which need not exist yet.
    std::string path = spelled;
    // Links that lead back to each other would never end, so forty steps are the limit.
    for (int hops = 0; hops < 40; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            break;
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length <= 0)
            break;
        link.resize(static_cast<size_t>(length));
        const size_t slash = path.rfind('/');
        path = link[0] == '/' || slash == std::string::npos ? link : path.substr(0, slash + 1) + link;
    }
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string realFolder = RealPath(folder);
    // A resolved target starts with a slash, so the question mark keeps the key of an unresolved
    // folder apart from those.
    if (realFolder.empty())
        return "?" + spelled;
    return realFolder + (realFolder.back() == '/' ? "" : "/") + name;
}

TSharedOutputs::TShared* TSharedOutputs::Find(const std::string& path)
{
    const auto found = files_.find(RealTarget(path));
    return found == files_.end() ? nullptr : &found->second;
}

TResult TSharedOutputs::Begin(const std::string& path, std::string_view head)
{
    // A later Begin for the same target, under any spelling, finds this entry and writes no second
    // head; Path keeps the first spelling for CommitAll to name.
    const auto [found, added] = files_.try_emplace(RealTarget(path));
    TShared& shared = found->second;
    if (added) {
        shared.Path = path;
        shared.File = std::make_unique<TOutputFile>(path);
        if (shared.File->Ok() && !shared.File->Write(head)) {
            // the failure stays with the file, for this writer and every later one
        }
    }
    return shared.File->Ok() ? TResult() : TResult::Failure(shared.File->Error());
}

TResult TSharedOutputs::Add(const std::string& path, std::string_view bytes)
{
    TShared* shared = Find(path);
    // A path never begun and a file that failed earlier both return success with the bytes
    // dropped. Only the call whose own write fails returns the reason, so that later runs do not
    // repeat it.
    if (shared == nullptr || !shared->File->Ok() || shared->File->Write(bytes))
        return {};
    return TResult::Failure(shared->File->Error());
}

std::vector<std::pair<std::string, std::string>> TSharedOutputs::CommitAll()
{
    std::vector<std::pair<std::string, std::string>> failures;
    // Files that failed earlier are left out, since Begin or Add has already returned their
    // reason.
    for (auto& [target, shared] : files_)
        if (shared.File->Ok() && !shared.File->Commit())
            failures.emplace_back(shared.Path, shared.File->Error());
    files_.clear();
    return failures;
}

} // namespace batch
