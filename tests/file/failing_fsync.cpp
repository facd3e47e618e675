// Links into a test program in place of the C library's fsync and fdatasync: flushing a regular
// file to the disk fails with EIO, as on a disk with a write fault; anything else (a folder, say)
// is flushed as usual.
#include <cerrno>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

int FlushOrFail(int fd, long call)
{
    struct stat info {};
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        errno = EIO;
        return -1;
    }
    return static_cast<int>(::syscall(call, fd));
}

} // namespace

extern "C" int fsync(int fd)
{
    return FlushOrFail(fd, SYS_fsync);
}

extern "C" int fdatasync(int fd)
{
    return FlushOrFail(fd, SYS_fdatasync);
}
