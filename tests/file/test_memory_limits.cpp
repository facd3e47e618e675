// The memory a load may take: every limit that binds this process (each memory control group it
// lives in and those above it, cgroup v1 and v2, the address-space and data limits) is found, and
// a file promising more members than fit fails with "Out of memory" before anything is built,
// instead of the process being killed.
#include "control_group.h"
#include "file_support.h"
#include "memory.h"
#include "worker.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint64_t MiB = uint64_t{1} << 20;
constexpr uint64_t Unlimited = UINT64_MAX;

// ---------------------------------------------------------------------------------------------
// The probe on copies of the system's files

struct TProbeCase {
    const char* Name;
    std::map<std::string, std::string> Files; // path under the root -> content
    uint64_t AddressSpaceLimit;
    uint64_t DataLimit;
    uint64_t Expected;
};

const std::string V1Mount =
    "30 23 0:33 / /sys/fs/cgroup/memory rw,relatime shared:5 - cgroup cgroup rw,memory\n";
const std::string V2Mount = "31 23 0:34 / /sys/fs/cgroup rw,nosuid - cgroup2 cgroup2 rw,nsdelegate\n";
const std::string OtherMounts = "22 1 254:0 / / rw,relatime - ext4 /dev/vda rw\n"
                                "33 23 0:35 / /sys/fs/cgroup/cpu rw - cgroup cgroup rw,cpu,cpuacct\n";
const std::string Meminfo = "MemTotal:       16000000 kB\nMemFree:  1000 kB\nMemAvailable:    8000000 kB\n";
constexpr uint64_t MachineRoom = uint64_t{8000000} * 1024;
const std::string V1Unlimited = "9223372036854771712\n";

std::vector<TProbeCase> ProbeCases()
{
    return {
        {"nothing readable", {}, Unlimited, Unlimited, Unlimited},
        {"the machine alone", {{"/proc/meminfo", Meminfo}}, Unlimited, Unlimited, MachineRoom},
        {"v1: an ancestor's limit is the tightest",
         {{"/proc/meminfo", Meminfo},
          {"/proc/self/mountinfo", OtherMounts + V1Mount},
          {"/proc/self/cgroup", "5:cpu,cpuacct:/\n4:memory:/a/b\n0::/\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", V1Unlimited},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "5000000000\n"},
          {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "1000000000\n"},
          {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "600000000\n"},
          {"/sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", V1Unlimited},
          {"/sys/fs/cgroup/memory/a/b/memory.usage_in_bytes", "100000000\n"}},
         Unlimited,
         Unlimited,
         400000000},
        {"v1: the own group's limit is the tightest",
         {{"/proc/self/mountinfo", V1Mount},
          {"/proc/self/cgroup", "4:memory:/a/b\n"},
          {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "1000000000\n"},
          {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "100000000\n"},
          {"/sys/fs/cgroup/memory/a/b/memory.limit_in_bytes", "300000000\n"},
          {"/sys/fs/cgroup/memory/a/b/memory.usage_in_bytes", "50000000\n"}},
         Unlimited,
         Unlimited,
         250000000},
        {"v1: cached file pages the kernel can drop count as free",
         {{"/proc/self/mountinfo", V1Mount},
          {"/proc/self/cgroup", "4:memory:/a\n"},
          {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "1000000000\n"},
          {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "900000000\n"},
          {"/sys/fs/cgroup/memory/a/memory.stat",
           "cache 800000000\ninactive_file 1\ntotal_active_file 100000000\ntotal_inactive_file 700000000\n"}},
         Unlimited,
         Unlimited,
         800000000},
        {"v2: a nested group's limit, and max for none",
         {{"/proc/meminfo", Meminfo},
          {"/proc/self/mountinfo", OtherMounts + V2Mount},
          {"/proc/self/cgroup", "0::/user.slice/app.scope\n"},
          {"/sys/fs/cgroup/user.slice/memory.max", "2000000000\n"},
          {"/sys/fs/cgroup/user.slice/memory.current", "500000000\n"},
          {"/sys/fs/cgroup/user.slice/app.scope/memory.max", "max\n"},
          {"/sys/fs/cgroup/user.slice/app.scope/memory.current", "100000000\n"},
          {"/sys/fs/cgroup/user.slice/app.scope/memory.stat", "anon 1\ninactive_file 100000000\n"}},
         Unlimited,
         Unlimited,
         1500000000},
        {"v2: usage above the limit leaves nothing",
         {{"/proc/self/mountinfo", V2Mount},
          {"/proc/self/cgroup", "0::/box\n"},
          {"/sys/fs/cgroup/box/memory.max", "100000000\n"},
          {"/sys/fs/cgroup/box/memory.current", "100004096\n"}},
         Unlimited,
         Unlimited,
         0},
        {"a container's own group mounted as the root of its tree",
         {{"/proc/self/mountinfo",
           "40 23 0:33 /docker/abc /sys/fs/cgroup/memory ro - cgroup cgroup rw,memory\n"},
          {"/proc/self/cgroup", "4:memory:/docker/abc/inner\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "700000000\n"},
          {"/sys/fs/cgroup/memory/memory.usage_in_bytes", "200000000\n"},
          {"/sys/fs/cgroup/memory/inner/memory.limit_in_bytes", V1Unlimited},
          {"/sys/fs/cgroup/memory/inner/memory.usage_in_bytes", "1000\n"}},
         Unlimited,
         Unlimited,
         500000000},
        {"a mount of another part of the tree says nothing of this process",
         {{"/proc/meminfo", Meminfo},
          {"/proc/self/mountinfo", "40 23 0:33 /other /sys/fs/cgroup/memory rw - cgroup cgroup rw,memory\n"},
          {"/proc/self/cgroup", "4:memory:/mine\n"},
          {"/sys/fs/cgroup/memory/memory.limit_in_bytes", "1000\n"},
          {"/sys/fs/cgroup/memory/mine/memory.limit_in_bytes", "1000\n"}},
         Unlimited,
         Unlimited,
         MachineRoom},
        {"a mount point with a blank, as the kernel escapes it",
         {{"/proc/self/mountinfo", "30 23 0:33 / /cg\\040mem rw - cgroup none rw,memory\n"},
          {"/proc/self/cgroup", "4:memory:/\n"},
          {"/cg mem/memory.limit_in_bytes", "123456789\n"},
          {"/cg mem/memory.usage_in_bytes", "0\n"}},
         Unlimited,
         Unlimited,
         123456789},
        {"v1 and v2 side by side: the tighter one",
         {{"/proc/self/mountinfo", V1Mount + "31 23 0:34 / /sys/fs/cgroup/unified rw - cgroup2 cgroup2 rw\n"},
          {"/proc/self/cgroup", "4:memory:/v1\n0::/v2\n"},
          {"/sys/fs/cgroup/memory/v1/memory.limit_in_bytes", "900000000\n"},
          {"/sys/fs/cgroup/memory/v1/memory.usage_in_bytes", "0\n"},
          {"/sys/fs/cgroup/unified/v2/memory.max", "800000000\n"},
          {"/sys/fs/cgroup/unified/v2/memory.current", "0\n"}},
         Unlimited,
         Unlimited,
         800000000},
        {"values that are no numbers are no limits",
         {{"/proc/meminfo", "MemAvailable: lots\n"},
          {"/proc/self/mountinfo", V1Mount + V2Mount + "garbage\n\n- - -\n"},
          {"/proc/self/cgroup", "4:memory:/a\n0::/a\nnonsense\n"},
          {"/sys/fs/cgroup/memory/a/memory.limit_in_bytes", "-5\n"},
          {"/sys/fs/cgroup/memory/a/memory.usage_in_bytes", "x\n"},
          {"/sys/fs/cgroup/a/memory.max", "99999999999999999999999\n"},
          {"/sys/fs/cgroup/a/memory.current", "\n"}},
         Unlimited,
         Unlimited,
         Unlimited},
        {"the address space: its limit less what is mapped",
         {{"/proc/meminfo", Meminfo},
          {"/proc/self/status",
           "Name:\tkolonia\nVmPeak:\t  900000 kB\nVmSize:\t  100000 kB\nVmData:\t 50000 kB\n"}},
         300000 * 1024,
         Unlimited,
         200000 * 1024},
        {"the data segment: its limit less the data in use",
         {{"/proc/self/status", "VmSize:\t  100000 kB\nVmData:\t   50000 kB\n"}},
         Unlimited,
         80000 * 1024,
         30000 * 1024},
        {"a limit already used up", {{"/proc/self/status", "VmSize:\t  100000 kB\n"}}, 1024, Unlimited, 0},
        {"a limit with usage unknown is still a bound", {}, Unlimited, 5000000, 5000000},
    };
}

TEST(AvailableMemory, FindsTheTightestLimitThatBindsTheProcess)
{
    for (const TProbeCase& probe : ProbeCases()) {
        TScratchDir root;
        for (const auto& [path, content] : probe.Files) {
            std::filesystem::create_directories(std::filesystem::path(root.Path() + path).parent_path());
            WriteAll(root.Path() + path, content);
        }
        const TMemorySources sources{root.Path(), probe.AddressSpaceLimit, probe.DataLimit};
        EXPECT_EQ(AvailableMemory(sources), probe.Expected) << probe.Name;
    }
}

// ---------------------------------------------------------------------------------------------
// Real limits on a process that loads

// A few header lines and a count of persons that a real colony would need hundreds of megabytes
// for; past the end of the file they all read as zeros.
std::string Promise(int32_t persons)
{
    return "0 0 0\r\n0 0 0\r\n0 0\r\n0\r\n0\r\n" + std::to_string(persons) + "\r\n0\r\n0\r\n0\r\n";
}

constexpr uint64_t Limit = 300 * MiB;
// Beyond the limit for any size of person, and well within it.
constexpr int32_t TooMany = 5000000;
constexpr int32_t Fitting = 2000000;

struct TLoadCase {
    int32_t Persons;
    std::string Outcome;
};
const TLoadCase LoadCases[] = {
    {TooMany, "failed: Out of memory, people 1"},
    {Fitting, "loaded " + std::to_string(Fitting)},
};

// Runs the worker with `args`; `confine` gets its process id while it waits, and returns what
// went wrong, if anything. The worker's answer, and how it ended if a signal ended it.
std::string RunWorker(const std::vector<std::string>& args, const std::function<std::string(pid_t)>& confine,
                      const std::vector<std::string>& environment = {})
{
    TWorker worker(args, environment);
    if (const std::string waiting = worker.ReadLine(); waiting != "waiting")
        return "the worker said: " + waiting;
    const std::string problem = confine(worker.Pid());
    if (!problem.empty())
        return problem;
    worker.Send("go");
    const std::string line = worker.ReadLine();
    const int status = worker.Wait();
    if (WIFSIGNALED(status))
        return line + " (" + TWorker::Describe(status) + ")";
    return line;
}

// The issue this guards against: in a group of 300 MB, a short file promising five million
// persons got the process killed for memory (exit 137, the unsaved colony gone).
TEST(MemoryLimit, LoadInAControlGroupFailsWithOutOfMemoryInsteadOfBeingKilled)
{
    TControlGroup group(MemoryController, Limit);
    if (group.Path.empty())
        GTEST_SKIP() << "no memory control group can be made here:" << group.Reason;
    SCOPED_TRACE(group.Path + "/" + group.LimitFile);
    const auto enter = [&](pid_t pid) { return group.Enter(pid); };

    const std::string room = RunWorker({"room"}, enter);
    EXPECT_LE(std::stoull(room), Limit) << room;

    TScratchDir dir;
    for (const TLoadCase& load : LoadCases) {
        WriteAll(dir / "kolon.txt", Promise(load.Persons));
        EXPECT_EQ(RunWorker({"load", dir / "kolon.txt"}, enter), load.Outcome) << load.Persons << " persons";
    }
}

// A value from /proc/PID/status, in bytes.
std::optional<uint64_t> StatusBytes(pid_t pid, const std::string& field)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return std::nullopt;
}

// The same loads under an address-space or data limit that leaves the process 300 MB more than
// it has mapped when the load starts.
TEST(MemoryLimit, LoadUnderAnAddressSpaceOrDataLimitFailsWithOutOfMemory)
{
    const std::pair<int, const char*> limits[] = {{RLIMIT_AS, "VmSize"}, {RLIMIT_DATA, "VmData"}};
    TScratchDir dir;
    // Under AddressSanitizer every thread of a parallel load maps 11 MB of its own for the stack
    // frames it checks, and the sanitizer dies when the limit refuses them; the load itself copes
    // with threads it cannot have. (Later options win.)
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::vector<std::string> environment{"ASAN_OPTIONS=" + std::string(sanitizer ? sanitizer : "") +
                                               ":detect_stack_use_after_return=0"};
    for (const auto& [resource, field] : limits) {
        SCOPED_TRACE(field);
        const auto limit = [&, resource = resource, field = field](pid_t pid) -> std::string {
            const std::optional<uint64_t> used = StatusBytes(pid, field);
            if (!used)
                return std::string("no ") + field + " for the worker";
            const rlimit tight{*used + Limit, *used + Limit};
            if (::prlimit(pid, static_cast<__rlimit_resource>(resource), &tight, nullptr) != 0)
                return std::string("prlimit failed: ") + std::strerror(errno);
            return "";
        };
        const std::string room = RunWorker({"room"}, limit, environment);
        EXPECT_LE(std::stoull(room), Limit) << room;
        for (const TLoadCase& load : LoadCases) {
            WriteAll(dir / "kolon.txt", Promise(load.Persons));
            EXPECT_EQ(RunWorker({"load", dir / "kolon.txt"}, limit, environment), load.Outcome)
                << load.Persons << " persons";
        }
    }
}

} // namespace
