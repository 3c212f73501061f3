#include "tests/pty_pair.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <stdexcept>
#include <unistd.h>

PtyPair::PtyPair()
{
    int slave = -1;
    char name[256];
    if (openpty(&master, &slave, name, nullptr, nullptr) < 0)
        throw std::runtime_error("openpty failed");
    slavePath = name;
    // Hold no slave descriptor: the program under test must be the only user, so
    // that its close is a hang-up here.
    close(slave);
}

PtyPair::~PtyPair() { CloseMaster(); }

void PtyPair::CloseMaster()
{
    if (master >= 0)
        close(master);
    master = -1;
}

std::string PtyPair::Read(std::size_t count, std::chrono::milliseconds wait)
{
    std::string got;
    const auto end = std::chrono::steady_clock::now() + wait;
    while (got.size() < count) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
            break;
        char buf[256];
        const ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) {
            // EIO while no one holds the slave side: wait for the writer.
            usleep(1000);
            continue;
        }
        got.append(buf, static_cast<std::size_t>(n));
    }
    return got;
}

int OpenFdCount()
{
    int n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (readdir(d))
            ++n;
        closedir(d);
    }
    return n;
}
