/*
 * Reads and writes whole files through POSIX descriptors, giving a failed call's reason as the
 * system's text. The functions that take a path open and close the descriptor, while ReadAll and
 * WriteAll loop over partial transfers and retry interrupted calls.
 */
#include "toolfiles.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace batch {

namespace {

TResult SystemFailure(int error)
{
    return TResult::Failure(std::strerror(error));
}

} // namespace

TResult ReadAll(int fd, size_t limit, std::string& text)
{
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return SystemFailure(errno);
        if (got == 0)
            return {};
        // Bytes are appended to what `text` holds, so it must not start out longer than `limit`,
        // or this unsigned subtraction wraps. With a limit of 100 and 60 held, a read of 41 is
        // refused.
        if (static_cast<size_t>(got) > limit - text.size())
            return TResult::Failure("larger than " + std::to_string(limit >> 20) + " MiB");
        text.append(buffer, static_cast<size_t>(got));
    }
}

TResult ReadFile(const std::string& path, size_t limit, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return SystemFailure(errno);
    TResult read = ReadAll(fd, limit, text);
    ::close(fd);
    return read;
}

TResult WriteAll(int fd, const void* data, size_t size)
{
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const ssize_t written = ::write(fd, bytes, size);
        if (written < 0 && errno == EINTR)
            continue;
        // A write of zero bytes sets no errno and could repeat forever, so it ends as EIO.
        if (written <= 0)
            return SystemFailure(written < 0 ? errno : EIO);
        bytes += written;
        size -= static_cast<size_t>(written);
    }
    return {};
}

TResult WriteFile(const std::string& path, const void* data, size_t size, bool append)
{
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    const int fd = ::open(path.c_str(), flags, 0666);
    if (fd < 0)
        return SystemFailure(errno);
    TResult written = WriteAll(fd, data, size);
    // Close can report a delayed write error; it counts only if WriteAll succeeded, so the first
    // failure's reason is kept.
    if (::close(fd) != 0 && errno != EINTR && written)
        written = SystemFailure(errno);
    return written;
}

TResult WriteFile(const std::string& path, const std::string& text, bool append)
{
    return WriteFile(path, text.data(), text.size(), append);
}

} // namespace batch
