// A seccomp filter for a test's child process, to make the system refuse a call as some systems do.
// Once set it holds for the rest of the process.
#pragma once

#include <cstddef>
#include <cstdint>

#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__aarch64__)
#define KOLONIA_SECCOMP_FILTERS 1
// The architecture a filter checks first, so that a call number means what it says.
#if defined(__x86_64__)
constexpr uint32_t FilterArch = AUDIT_ARCH_X86_64;
#else
constexpr uint32_t FilterArch = AUDIT_ARCH_AARCH64;
#endif
#endif

// Sets the filter `program`; false where the system lets none be set.
template <std::size_t Length> bool SetSeccompFilter(sock_filter (&program)[Length])
{
    sock_fprog filter{static_cast<unsigned short>(Length), program};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}
