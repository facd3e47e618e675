#include "files.h"

#include "fileerror.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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

// A name nobody else is using; the colony's generator is not touched.
std::string TemporaryName(const std::string& target, unsigned attempt)
{
    const std::size_t slash = target.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : target.substr(0, slash + 1);
    const std::string base = target.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 200);
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    uint64_t mix = static_cast<uint64_t>(now.tv_nsec) ^ static_cast<uint64_t>(now.tv_sec) << 30 ^
                   static_cast<uint64_t>(::getpid()) << 40 ^ attempt * 0x9E3779B97F4A7C15u;
    char suffix[17];
    for (char& c : suffix) {
        c = "0123456789abcdef"[mix & 15];
        mix >>= 4;
    }
    suffix[16] = '\0';
    return folder + "." + base + "." + suffix + ".tmp";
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

    // A new file gets 0666 less the umask, as any created file does.
    for (unsigned attempt = 0;; ++attempt) {
        temp_ = TemporaryName(target_, attempt);
        fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd_ >= 0)
            break;
        const int err = errno;
        temp_.clear();
        if (err != EEXIST || attempt == 100)
            ThrowErrno(err, TFileOp::Create);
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
    CloseQuietly(fd_);
    fd_ = -1;
    if (!temp_.empty())
        ::unlink(temp_.c_str());
    temp_.clear();
}

void TReplacementFile::Commit()
{
    if (::fsync(fd_) != 0)
        ThrowErrno(errno, TFileOp::Write);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowErrno(errno, TFileOp::Write);
    if (::rename(temp_.c_str(), target_.c_str()) != 0)
        ThrowErrno(errno, TFileOp::Create);
    temp_.clear();
    // The rename itself reaches the disk with the folder. The new file is in place by now, so a
    // folder that cannot be flushed (some file systems refuse) is no failure of the save.
    const int folder = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
}

uint64_t AvailableMemory()
{
    auto readSmallFile = [](const char* path, char* buffer, std::size_t size) -> std::size_t {
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 0;
        std::size_t used = 0;
        for (;;) {
            const ssize_t got = ::read(fd, buffer + used, size - 1 - used);
            if (got <= 0)
                break;
            used += static_cast<std::size_t>(got);
        }
        ::close(fd);
        buffer[used] = '\0';
        return used;
    };
    auto number = [](const char* text, const char* end, uint64_t& value) {
        while (text < end && *text == ' ')
            ++text;
        return std::from_chars(text, end, value).ec == std::errc{};
    };

    uint64_t available = UINT64_MAX;
    char text[8192];
    if (const std::size_t size = readSmallFile("/proc/meminfo", text, sizeof text)) {
        if (const char* line = std::strstr(text, "MemAvailable:")) {
            uint64_t kib = 0;
            if (number(line + 13, text + size, kib))
                available = kib * 1024;
        }
    }
    uint64_t limit = 0;
    uint64_t current = 0;
    if (const std::size_t size = readSmallFile("/sys/fs/cgroup/memory.max", text, sizeof text);
        size != 0 && number(text, text + size, limit)) {
        if (const std::size_t used = readSmallFile("/sys/fs/cgroup/memory.current", text, sizeof text);
            used != 0 && number(text, text + used, current))
            available = std::min(available, limit > current ? limit - current : 0);
    }
    return available;
}
