#include "files.h"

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

// ---------------------------------------------------------------------------------------------
// Room in memory

namespace {

// A small file of the system whole (the kernel's own files say 4096 bytes whatever they hold);
// nothing when it cannot be read.
std::optional<std::string> ReadSystemFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || text.size() > (std::size_t{1} << 20))
            break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return text;
}

// The decimal number at the start of a text, after blanks and tabs, and ending in white space or
// the end; nothing for anything else ("max", a sign, digits beyond 64 bits).
std::optional<uint64_t> LeadingNumber(std::string_view text)
{
    const std::size_t start = std::min(text.find_first_not_of(" \t"), text.size());
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + start, text.data() + text.size(), value);
    if (error != std::errc{} ||
        (end != text.data() + text.size() && *end != ' ' && *end != '\t' && *end != '\n'))
        return std::nullopt;
    return value;
}

// The number after `key` on the line that begins with it ("MemAvailable:", "VmSize:",
// "inactive_file ").
std::optional<uint64_t> KeyedNumber(std::string_view text, std::string_view key)
{
    for (std::size_t line = 0; line < text.size();) {
        const std::size_t end = std::min(text.find('\n', line), text.size());
        if (text.substr(line, key.size()) == key)
            return LeadingNumber(text.substr(line + key.size(), end - line - key.size()));
        line = end + 1;
    }
    return std::nullopt;
}

std::optional<uint64_t> KeyedNumber(const std::optional<std::string>& text, std::string_view key)
{
    return text ? KeyedNumber(std::string_view(*text), key) : std::nullopt;
}

// A path from /proc/self/mountinfo, where blanks, tabs, newlines and backslashes are octal escapes.
std::string Unescape(std::string_view text)
{
    std::string plain;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 3 < text.size() &&
            text.substr(i + 1, 3).find_first_not_of("01234567") == std::string_view::npos) {
            plain +=
                static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
            i += 3;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

std::vector<std::string_view> Split(std::string_view text, char separator)
{
    std::vector<std::string_view> parts;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find(separator, start);
        parts.push_back(
            text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
        if (end == std::string_view::npos)
            return parts;
        start = end + 1;
    }
}

// The room one group leaves: its limit less its usage, where the file pages it holds that the
// kernel would drop first count as free. Nothing when the group has no limit.
std::optional<uint64_t> GroupRoom(const std::string& folder, bool v2)
{
    const std::optional<std::string> limitText =
        ReadSystemFile(folder + (v2 ? "/memory.max" : "/memory.limit_in_bytes"));
    const std::optional<uint64_t> limit = limitText ? LeadingNumber(*limitText) : std::nullopt;
    // "max" or no such group; cgroup v1 shows no limit as the largest count of pages it holds.
    if (!limit || *limit >= uint64_t{1} << 62)
        return std::nullopt;
    const std::optional<std::string> usageText =
        ReadSystemFile(folder + (v2 ? "/memory.current" : "/memory.usage_in_bytes"));
    const uint64_t usage = usageText ? LeadingNumber(*usageText).value_or(0) : 0;
    // Under v1 the usage of a group takes in its children, and so does the "total_" count.
    const uint64_t droppable =
        KeyedNumber(ReadSystemFile(folder + "/memory.stat"), v2 ? "inactive_file " : "total_inactive_file ")
            .value_or(0);
    const uint64_t used = usage - std::min(usage, droppable);
    return *limit > used ? *limit - used : 0;
}

// The least room of the memory control groups that hold this process, found through the groups
// it names in /proc/self/cgroup and where their trees are mounted, from its own group up to the
// top of the tree as mounted here.
uint64_t GroupsRoom(const std::string& root)
{
    std::string v1, v2;
    bool inV1 = false, inV2 = false;
    if (const std::optional<std::string> groups = ReadSystemFile(root + "/proc/self/cgroup")) {
        for (const std::string_view line : Split(*groups, '\n')) {
            const std::size_t first = line.find(':');
            const std::size_t second = first == std::string_view::npos ? first : line.find(':', first + 1);
            if (second == std::string_view::npos)
                continue;
            const std::string_view controllers = line.substr(first + 1, second - first - 1);
            const std::string_view path = line.substr(second + 1);
            if (line.substr(0, first) == "0" && controllers.empty()) {
                v2 = path;
                inV2 = true;
            }
            for (const std::string_view controller : Split(controllers, ','))
                if (controller == "memory") {
                    v1 = path;
                    inV1 = true;
                }
        }
    }
    uint64_t room = UINT64_MAX;
    const std::optional<std::string> mounts = ReadSystemFile(root + "/proc/self/mountinfo");
    if (!mounts || !(inV1 || inV2))
        return room;
    for (const std::string_view line : Split(*mounts, '\n')) {
        // id parent device root mount-point options [optional fields] - type source super-options
        const std::vector<std::string_view> fields = Split(line, ' ');
        std::size_t dash = 6;
        while (dash < fields.size() && fields[dash] != "-")
            ++dash;
        if (dash + 3 >= fields.size())
            continue;
        const std::string_view type = fields[dash + 1];
        bool v1Memory = false;
        if (type == "cgroup")
            for (const std::string_view option : Split(fields[dash + 3], ','))
                v1Memory = v1Memory || option == "memory";
        const bool v2Tree = type == "cgroup2";
        if (!(v1Memory && inV1) && !(v2Tree && inV2))
            continue;
        // The mount shows the tree from `top` down; the process's group must lie below it.
        const std::string top = Unescape(fields[3]);
        const std::string& group = v2Tree ? v2 : v1;
        std::string below;
        if (top == "/")
            below = group;
        else if (group == top || group.compare(0, top.size() + 1, top + "/") == 0)
            below = group.substr(top.size());
        else
            continue;
        if (below == "/")
            below.clear();
        const std::string point = root + Unescape(fields[4]);
        for (std::string folder = point + below;;) {
            if (const std::optional<uint64_t> groupRoom = GroupRoom(folder, v2Tree))
                room = std::min(room, *groupRoom);
            const std::size_t slash = folder.rfind('/');
            if (folder.size() <= point.size() || slash == std::string::npos || slash < point.size())
                break;
            folder.resize(slash);
        }
    }
    return room;
}

// The room under a limit of the process, given what it uses of it already.
uint64_t LimitRoom(uint64_t limit, std::optional<uint64_t> used)
{
    if (limit == UINT64_MAX)
        return limit;
    const uint64_t inUse = used.value_or(0);
    return limit > inUse ? limit - inUse : 0;
}

uint64_t KibToBytes(std::optional<uint64_t> kib, uint64_t otherwise)
{
    return kib && *kib <= UINT64_MAX / 1024 ? *kib * 1024 : otherwise;
}

} // namespace

uint64_t AvailableMemory(const TMemorySources& sources)
{
    uint64_t room =
        KibToBytes(KeyedNumber(ReadSystemFile(sources.Root + "/proc/meminfo"), "MemAvailable:"), UINT64_MAX);
    room = std::min(room, GroupsRoom(sources.Root));
    if (sources.AddressSpaceLimit != UINT64_MAX || sources.DataLimit != UINT64_MAX) {
        const std::optional<std::string> status = ReadSystemFile(sources.Root + "/proc/self/status");
        const auto used = [&](std::string_view key) -> std::optional<uint64_t> {
            const std::optional<uint64_t> kib = KeyedNumber(status, key);
            return kib ? std::optional<uint64_t>(KibToBytes(kib, UINT64_MAX)) : std::nullopt;
        };
        room = std::min(room, LimitRoom(sources.AddressSpaceLimit, used("VmSize:")));
        room = std::min(room, LimitRoom(sources.DataLimit, used("VmData:")));
    }
    return room;
}

uint64_t AvailableMemory()
{
    const auto limit = [](int resource) {
        rlimit value{};
        if (::getrlimit(resource, &value) != 0 || value.rlim_cur == RLIM_INFINITY)
            return UINT64_MAX;
        return static_cast<uint64_t>(value.rlim_cur);
    };
    return AvailableMemory({"", limit(RLIMIT_AS), limit(RLIMIT_DATA)});
}
