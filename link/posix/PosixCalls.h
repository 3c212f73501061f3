// The few system calls the link makes, behind one seam so tests can stand in for
// what a pseudo-terminal cannot show (modem lines, a line stalled by flow control).
// Each call behaves as the system call of the same name: -1 and errno on failure.
#pragma once

#include <sys/types.h>

struct stat;

class PosixCalls {
public:
    virtual ~PosixCalls() = default;
    virtual int Open(const char* path, int flags);
    virtual int Close(int fd);
    virtual int Ioctl(int fd, unsigned long request, void* arg);
    virtual ssize_t Write(int fd, const void* data, size_t size);
    virtual int Poll(int fd, short events, int timeoutMs); // >0 ready, 0 timed out
    virtual int Flock(int fd, int operation);
    virtual int Fstat(int fd, struct stat* st);

    static PosixCalls& System();
};
