// A control group of its own below this process's, with one controller's limit set, made where
// the machine lets a test make one (root, and the controller on cgroup v1 or v2), removed
// afterwards. Tests put a process into it to see what the process does at the limit.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

// A controller and the file that holds its limit on each version.
struct TController {
    const char* Name;    // "memory", "pids"
    const char* V1Limit; // "memory.limit_in_bytes"
    const char* V2Limit; // "memory.max"
};
inline constexpr TController MemoryController{"memory", "memory.limit_in_bytes", "memory.max"};
inline constexpr TController PidsController{"pids", "pids.max", "pids.max"};

class TControlGroup {
public:
    TControlGroup(const TController& controller, uint64_t limit)
    {
        std::ifstream groups("/proc/self/cgroup");
        std::string line, v1, v2;
        bool hasV1 = false, hasV2 = false;
        const std::string wanted = "," + std::string(controller.Name) + ",";
        while (std::getline(groups, line)) {
            const std::size_t first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
            if (controllers.find(wanted) != std::string::npos) {
                v1 = line.substr(second + 1);
                hasV1 = true;
            } else if (controllers == ",," && line.compare(0, first, "0") == 0) {
                v2 = line.substr(second + 1);
                hasV2 = true;
            }
        }
        std::string why;
        if (hasV1 && Make("/sys/fs/cgroup/" + std::string(controller.Name) + (v1 == "/" ? "" : v1),
                          controller.V1Limit, limit, why))
            return;
        if (hasV2) {
            for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
                const std::string parent = mount + (v2 == "/" ? "" : v2);
                std::ifstream controllers(parent + "/cgroup.controllers");
                std::string names;
                std::getline(controllers, names);
                if (!controllers ||
                    (" " + names + " ").find(" " + std::string(controller.Name) + " ") == std::string::npos)
                    continue;
                // A group with processes of its own cannot hand controllers to its children.
                if (!WriteText(parent + "/cgroup.subtree_control", "+" + std::string(controller.Name))) {
                    why += " " + parent + " cannot enable the " + controller.Name +
                           " controller for its children;";
                    continue;
                }
                if (Make(parent, controller.V2Limit, limit, why))
                    return;
            }
        }
        Reason = why.empty() ? "this process is in no " + std::string(controller.Name) +
                                   " control group (v1 or v2) the test could find"
                             : why;
    }
    ~TControlGroup()
    {
        if (!Path.empty())
            ::rmdir(Path.c_str());
    }
    TControlGroup(const TControlGroup&) = delete;
    TControlGroup& operator=(const TControlGroup&) = delete;

    // Moves a process into the group; what went wrong, or nothing.
    std::string Enter(pid_t pid) const
    {
        return WriteText(Procs(), std::to_string(pid)) ? ""
                                                       : "cannot move process " + std::to_string(pid) +
                                                             " into " + Path + ": " + std::strerror(errno);
    }
    // The file a process writes its id to, to enter.
    std::string Procs() const { return Path + "/cgroup.procs"; }

    static bool WriteText(const std::string& path, const std::string& text)
    {
        std::ofstream out(path);
        out << text;
        out.flush();
        return static_cast<bool>(out);
    }

    std::string Path;   // empty when no group could be made
    std::string Reason; // why not
    std::string LimitFile;

private:
    bool Make(const std::string& parent, const char* limitFile, uint64_t limit, std::string& why)
    {
        const std::string path = parent + "/kolonia-test-" + std::to_string(::getpid());
        if (::mkdir(path.c_str(), 0755) != 0) {
            why += " cannot make " + path + ": " + std::strerror(errno) + ";";
            return false;
        }
        if (!WriteText(path + "/" + limitFile, std::to_string(limit))) {
            why += " cannot limit " + path + ": " + std::strerror(errno) + ";";
            ::rmdir(path.c_str());
            return false;
        }
        Path = path;
        LimitFile = limitFile;
        return true;
    }
};
