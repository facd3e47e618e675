#include "memory.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <fcntl.h>
#include <new>
#include <optional>
#include <string_view>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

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

// ---------------------------------------------------------------------------------------------
// The budget

TMemoryBudget::TMemoryBudget() : TMemoryBudget([] { return AvailableMemory(); }) {}

TMemoryBudget::TMemoryBudget(std::function<uint64_t()> probe) : probe_(std::move(probe)) {}

void TMemoryBudget::Fit(uint64_t bytes)
{
    if (bytes > MostAtOnce)
        throw std::bad_alloc();
    if (probed_ && bytes < FreshAbove && bytes <= allowed_ - taken_)
        return;
    const uint64_t room = probe_();
    allowed_ = room > Reserve ? (room - Reserve) / 4 * 3 : 0;
    taken_ = 0;
    probed_ = true;
    if (bytes > allowed_)
        throw std::bad_alloc();
}

void TMemoryBudget::Take(uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    Fit(bytes);
    taken_ += bytes;
}

void TMemoryBudget::Require(uint64_t bytes)
{
    std::lock_guard lock(mutex_);
    Fit(bytes);
}
