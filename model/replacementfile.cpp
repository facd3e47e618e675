#include "replacementfile.h"

#include "fileerror.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

void CloseQuietly(int fd)
{
    if (fd >= 0)
        ::close(fd);
}

std::string FolderOf(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Follows symbolic links to the file they name, so that saving writes through a link instead of
// replacing it.
std::string FollowLinks(std::string path)
{
    for (int hops = 0;; ++hops) {
        struct stat info {};
        if (::lstat(path.c_str(), &info) != 0 || !S_ISLNK(info.st_mode))
            return path;
        if (hops == 40)
            ThrowErrno(ELOOP, TFileOp::Create);
        std::string link(PATH_MAX, '\0');
        const ssize_t length = ::readlink(path.c_str(), link.data(), link.size());
        if (length < 0)
            ThrowErrno(errno, TFileOp::Create);
        link.resize(static_cast<std::size_t>(length));
        if (link.empty() || link[0] == '/' || path.find('/') == std::string::npos)
            path = link;
        else
            path = path.substr(0, path.rfind('/') + 1) + link;
    }
}

// How the names of a target's replacements begin: ".", the target's own name (at most 200 bytes
// of it) and ".".
std::string ReplacementBase(const std::string& target)
{
    const std::size_t slash = target.rfind('/');
    const std::size_t start = slash == std::string::npos ? 0 : slash + 1;
    std::string base(1, '.');
    base.append(target, start, 200);
    base += '.';
    return base;
}

constexpr std::size_t SuffixDigits = 16;
constexpr std::string_view ReplacementEnd = ".tmp";

// A name nobody else is using: the prefix, 16 hex digits and ".tmp". The colony's generator is
// not touched.
std::string TemporaryName(const std::string& target, unsigned attempt)
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
                   static_cast<uint64_t>(::getpid()) << 40 ^ attempt * 0x9E3779B97F4A7C15u;
    const std::size_t slash = target.rfind('/');
    std::string name = target.substr(0, slash == std::string::npos ? 0 : slash + 1) + ReplacementBase(target);
    for (std::size_t i = 0; i < SuffixDigits; ++i) {
        name += "0123456789abcdef"[mix & 15];
        mix >>= 4;
    }
    return name.append(ReplacementEnd);
}

// Whether a name in the target's folder is one TemporaryName gives.
bool IsReplacementName(std::string_view name, std::string_view base)
{
    if (name.size() != base.size() + SuffixDigits + ReplacementEnd.size() ||
        name.substr(0, base.size()) != base || name.substr(base.size() + SuffixDigits) != ReplacementEnd)
        return false;
    for (const char c : name.substr(base.size(), SuffixDigits))
        if ((c < '0' || c > '9') && (c < 'a' || c > 'f'))
            return false;
    return true;
}

// A save holds an exclusive lock on its replacement from the moment the file has a name until
// it is renamed or removed, and the kernel drops the lock when the saving process dies. So a
// replacement that nobody holds was left by a save that was killed. False where the file
// system has no such locks.
bool Lock(int fd, bool wait)
{
    for (;;) {
        if (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) == 0)
            return true;
        if (errno != EINTR)
            return false;
    }
}

} // namespace

TInputFile::TInputFile(const std::string& fileName)
{
    // Non-blocking, so that opening a pipe with no writer cannot hang; regular files ignore it.
    fd_ = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd_ < 0)
        ThrowErrno(errno, TFileOp::OpenForReading);
    struct stat info {};
    if (::fstat(fd_, &info) != 0) {
        const int err = errno;
        CloseQuietly(fd_);
        ThrowErrno(err, TFileOp::OpenForReading);
    }
    if (!S_ISREG(info.st_mode)) {
        // A folder, device or pipe is no colony file, and some never end.
        CloseQuietly(fd_);
        ThrowErrno(S_ISDIR(info.st_mode) ? EISDIR : EACCES, TFileOp::OpenForReading);
    }
}

TInputFile::~TInputFile()
{
    CloseQuietly(fd_);
}

void TInputFile::Close()
{
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowErrno(errno, TFileOp::Read);
}

TReplacementFile::TReplacementFile(const std::string& fileName)
{
    if (fileName.empty())
        ThrowIoCode(iocode::PathNotFound);
    target_ = FollowLinks(fileName);
    struct stat info {};
    if (::stat(target_.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode))
            ThrowErrno(EISDIR, TFileOp::Create);
        if (!S_ISREG(info.st_mode))
            ThrowErrno(EACCES, TFileOp::Create); // a device or pipe is never replaced
        // The file is replaced, not written, so its own permission bits would never be asked:
        // a file the saver may not write stays as it is.
        if (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0)
            ThrowErrno(errno, TFileOp::Create);
        existed_ = true;
        mode_ = info.st_mode & 07777;
        uid_ = info.st_uid;
        gid_ = info.st_gid;
    } else if (errno != ENOENT) {
        ThrowErrno(errno, TFileOp::Create);
    }
    folder_ = FolderOf(target_);

    // A new file gets 0666 less the umask, as any created file does. An unnamed one leaves
    // nothing behind if the process dies before the commit; it is named there through /proc.
    // Where the file system has no unnamed files (or any other refusal: the named file then
    // fails with the message a save has always given), the replacement is named from the start.
    fd_ = ::open(folder_.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd_ >= 0 && ::access("/proc/self/fd", X_OK) != 0) {
        CloseQuietly(fd_);
        fd_ = -1;
    }
    unnamed_ = fd_ >= 0;
    if (unnamed_) {
        Lock(fd_, true);
    } else {
        for (unsigned attempt = 0;; ++attempt) {
            temp_ = TemporaryName(target_, attempt);
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
            if (fd_ < 0) {
                const int err = errno;
                temp_.clear();
                if (err != EEXIST || attempt == 100)
                    ThrowErrno(err, TFileOp::Create);
                continue;
            }
            // Another save may have taken the new file for a leftover and removed it in the
            // moment before the lock: then it is made again under another name.
            struct stat own {};
            if (!Lock(fd_, true) || ::fstat(fd_, &own) != 0 || own.st_nlink > 0)
                break;
            CloseQuietly(fd_);
            fd_ = -1;
            temp_.clear();
            if (attempt == 100)
                ThrowErrno(EEXIST, TFileOp::Create);
        }
    }
    // The old file's owner and permission bits, set before any byte arrives so that a private
    // colony is never readable by others, even for a moment. Only root can give the file away;
    // for anyone else the new file is theirs.
    if (existed_) {
        if (::fchown(fd_, uid_, gid_) != 0) {
            // not permitted: the file stays the saver's own
        }
        if (::fchmod(fd_, mode_) != 0) {
            const int err = errno;
            Discard();
            ThrowErrno(err, TFileOp::Create);
        }
    }
}

TReplacementFile::~TReplacementFile()
{
    Discard();
}

void TReplacementFile::Discard()
{
    // Removed while still locked, so that no other save is busy with it.
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
    CloseQuietly(fd_);
    fd_ = -1;
}

void TReplacementFile::Name()
{
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    for (unsigned attempt = 0;; ++attempt) {
        temp_ = TemporaryName(target_, attempt);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, temp_.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return;
        // Without /proc a privileged process can still link the file by its descriptor.
        if (errno == ENOENT && ::linkat(fd_, "", AT_FDCWD, temp_.c_str(), AT_EMPTY_PATH) == 0)
            return;
        const int err = errno;
        temp_.clear();
        if (err != EEXIST || attempt == 100)
            ThrowErrno(err, TFileOp::Create);
    }
}

void TReplacementFile::Commit()
{
    // Every byte is on the disk before the file can take the target's place; this also reports
    // the write errors that some file systems keep until the file is closed.
    if (::fsync(fd_) != 0)
        ThrowErrno(errno, TFileOp::Write);
    if (unnamed_)
        Name();
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        ThrowErrno(errno, TFileOp::Create);
    temp_.clear();
    // Closed only now, so that the lock holds until the rename. The file is in place and on the
    // disk, so a failure to close is no failure of the save.
    CloseQuietly(fd_);
    fd_ = -1;
    // The rename itself reaches the disk with the folder. A folder that cannot be flushed (some
    // file systems refuse) is no failure of the save either.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    RemoveLeftovers();
}

void TReplacementFile::RemoveLeftovers() const
{
    const std::string base = ReplacementBase(target_);
    DIR* folder = ::opendir(folder_.c_str());
    if (folder == nullptr)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        if (!IsReplacementName(entry->d_name, base))
            continue;
        const std::string path = folder_ + "/" + entry->d_name;
        constexpr int flags = O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY;
        int fd = ::open(path.c_str(), O_RDONLY | flags);
        if (fd < 0 && errno == EACCES)
            fd = ::open(path.c_str(), O_WRONLY | flags); // a colony kept write-only
        if (fd < 0)
            continue;
        // Only a file that nobody holds, and still the one of that name, while this holds it.
        struct stat opened {};
        struct stat named {};
        if (Lock(fd, false) && ::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
            ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev &&
            named.st_ino == opened.st_ino)
            ::unlink(path.c_str());
        ::close(fd);
    }
    ::closedir(folder);
}
