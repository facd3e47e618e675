// A memory control group of its own for a test, below the test process's group, where the
// machine lets the test make one (root, and a memory controller on cgroup v1 or v2).
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <string>

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace controlgroup {

inline bool WriteFile(const std::string& path, const std::string& text)
{
    std::ofstream out(path);
    out << text;
    out.flush();
    return static_cast<bool>(out);
}

// The group, removed afterwards; Path is empty and Reason says why when none could be made.
class TControlGroup {
public:
    explicit TControlGroup(uint64_t limit)
    {
        std::ifstream groups("/proc/self/cgroup");
        std::string line, v1, v2;
        bool hasV2 = false;
        while (std::getline(groups, line)) {
            const std::size_t first = line.find(':'), second = line.find(':', first + 1);
            if (first == std::string::npos || second == std::string::npos)
                continue;
            const std::string controllers = "," + line.substr(first + 1, second - first - 1) + ",";
            if (controllers.find(",memory,") != std::string::npos)
                v1 = line.substr(second + 1);
            else if (controllers == ",," && line.compare(0, first, "0") == 0) {
                v2 = line.substr(second + 1);
                hasV2 = true;
            }
        }
        std::string why;
        if (!v1.empty() && Make("/sys/fs/cgroup/memory" + v1, "memory.limit_in_bytes", limit, why))
            return;
        if (hasV2) {
            for (const char* mount : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"}) {
                const std::string parent = mount + (v2 == "/" ? "" : v2);
                std::ifstream controllers(parent + "/cgroup.controllers");
                std::string names;
                std::getline(controllers, names);
                if (!controllers || (" " + names + " ").find(" memory ") == std::string::npos)
                    continue;
                // A group with processes of its own cannot hand controllers to its children.
                if (!WriteFile(parent + "/cgroup.subtree_control", "+memory")) {
                    why += " " + parent + " cannot enable the memory controller for its children;";
                    continue;
                }
                if (Make(parent, "memory.max", limit, why))
                    return;
            }
        }
        Reason =
            why.empty() ? "this process is in no memory control group (v1 or v2) the test could find" : why;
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
        return WriteFile(Path + "/cgroup.procs", std::to_string(pid))
                   ? ""
                   : "cannot move the worker into " + Path + ": " + std::strerror(errno);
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
        if (!WriteFile(path + "/" + limitFile, std::to_string(limit))) {
            why += " cannot limit " + path + ": " + std::strerror(errno) + ";";
            ::rmdir(path.c_str());
            return false;
        }
        Path = path;
        LimitFile = limitFile;
        return true;
    }
};

} // namespace controlgroup

using controlgroup::TControlGroup;
