/*
 * Forwards each call to the system unchanged, so errno is still the caller's to read straight
 * after a failure.
 */
#include "link/posix/PosixCalls.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

int PosixCalls::Open(const char* path, int flags) { return ::open(path, flags); }
int PosixCalls::Close(int fd) { return ::close(fd); }
int PosixCalls::Ioctl(int fd, unsigned long request, void* arg) { return ::ioctl(fd, request, arg); }
ssize_t PosixCalls::Write(int fd, const void* data, size_t size) { return ::write(fd, data, size); }
int PosixCalls::Flock(int fd, int operation) { return ::flock(fd, operation); }
int PosixCalls::Fstat(int fd, struct stat* st) { return ::fstat(fd, st); }

int PosixCalls::Poll(int fd, short events, int timeoutMs)
{
    // Hang-ups and errors count as ready even when events is 0, which PosixDevice::Close relies
    // on.
    pollfd p{fd, events, 0};
    return ::poll(&p, 1, timeoutMs);
}

PosixCalls& PosixCalls::System()
{
    // Built on first use and kept until exit, so devices can hold a reference.
    static PosixCalls calls;
    return calls;
}
