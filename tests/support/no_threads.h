// A process in which no new thread can be started, as under a process limit or without memory for a
// thread's stack: every clone3 and clone fails with EAGAIN. For a child process of a test only; the
// filter cannot be taken back.
#pragma once

#include "seccomp_filter.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstddef>
#include <functional>
#include <system_error>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

// Whether the filter holds: false when this system lets no filter be set, or a thread still starts.
inline bool RefuseNewThreads()
{
#if KOLONIA_SECCOMP_FILTERS
    sock_filter program[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, FilterArch, 0, 4),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone3, 1, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_clone, 0, 1),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EAGAIN & SECCOMP_RET_DATA)),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    if (!SetSeccompFilter(program))
        return false;
    try {
        std::thread([] {}).join();
        return false;
    } catch (const std::system_error&) {
        return true;
    }
#else
    return false;
#endif
}

// What `check` says when run in a child process where no thread can be started.
enum class TChildResult { Passed, Failed, CannotRefuseThreads, Died };

inline TChildResult RunWithoutThreads(const std::function<bool()>& check)
{
    const pid_t child = ::fork();
    if (child < 0)
        return TChildResult::Died;
    if (child == 0) {
        if (!RefuseNewThreads())
            ::_exit(2);
        // Whatever happens, the child ends here and never goes on with its copy of the test program.
        try {
            ::_exit(check() ? 0 : 1);
        } catch (...) {
            ::_exit(3);
        }
    }
    // A work that waits for a thread that never started would wait for ever: a minute is plenty.
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            return TChildResult::Died;
        }
        ::usleep(10000);
    }
    if (!WIFEXITED(status))
        return TChildResult::Died;
    switch (WEXITSTATUS(status)) {
    case 0:
        return TChildResult::Passed;
    case 1:
        return TChildResult::Failed;
    case 2:
        return TChildResult::CannotRefuseThreads;
    default:
        return TChildResult::Died;
    }
}
