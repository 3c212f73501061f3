#include "tools/MonitorLine.h"
#include "tools/KernelTermios.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The main program's start settings, raw, for a real second port on a null-modem cable.
bool ApplyStartSettings(int fd)
{
    KernelTermios t{};
    if (ioctl(fd, kGetTermios, &t) < 0)
        return false;
    // Parity checked, and each damaged character marked in the input (0377 0 c) rather
    // than dropped or passed as sound: a frame with one is then reported, not decoded.
    t.c_iflag = INPCK | PARMRK;
    t.c_oflag = 0;
    t.c_lflag = 0;
    t.c_cflag = CS7 | PARENB | CREAD | CLOCAL | BOTHER;
    t.c_ispeed = t.c_ospeed = 115200;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    return ioctl(fd, kSetTermios, &t) == 0;
}

bool IsStaleOwnLink(const std::string& path)
{
    char target[512];
    const ssize_t len = readlink(path.c_str(), target, sizeof target - 1);
    if (len <= 0)
        return false;
    const std::string to(target, static_cast<std::size_t>(len));
    const std::string pts = "/dev/pts/";
    if (to.compare(0, pts.size(), pts) != 0 || to.size() == pts.size() ||
        to.find_first_not_of("0123456789", pts.size()) != std::string::npos)
        return false;
    // A pty's slave exists for as long as some process holds its master.
    struct stat st {};
    return lstat(to.c_str(), &st) < 0 && errno == ENOENT;
}

// Where the link goes: free, or a stale link of our own kind, which is replaced.
// Anything else is someone's (a udev link to an adapter, a device, another monitor's live link).
bool ClaimLinkPath(const std::string& path)
{
    struct stat st {};
    if (lstat(path.c_str(), &st) < 0)
        return errno == ENOENT;
    if (!S_ISLNK(st.st_mode) || !IsStaleOwnLink(path))
        return false;
    return unlink(path.c_str()) == 0 || errno == ENOENT;
}

// Under sudo, the invoking user gets the slave as a login pty is given: owner, group, 0620.
bool GiveToSudoUser(const std::string& slave)
{
    const char* uid = std::getenv("SUDO_UID");
    const char* gid = std::getenv("SUDO_GID");
    if (geteuid() != 0 || !uid || !gid)
        return true;
    char* end = nullptr;
    errno = 0;
    const unsigned long u = std::strtoul(uid, &end, 10);
    const bool uidOk = errno == 0 && *uid && !*end;
    const unsigned long g = std::strtoul(gid, &end, 10);
    if (!uidOk || errno != 0 || !*gid || *end || u > 0xFFFFFFFEul || g > 0xFFFFFFFEul) {
        errno = EINVAL;
        return false;
    }
    return chown(slave.c_str(), static_cast<uid_t>(u), static_cast<gid_t>(g)) == 0 && chmod(slave.c_str(), 0620) == 0;
}

} // namespace

MonitorLine OpenLine(const Options& o)
{
    if (!o.link.empty()) {
        if (!ClaimLinkPath(o.link)) {
            std::fprintf(stderr, "envoi-monitor: %s exists and is not a stale link of envoi-monitor's; left as it is\n",
                         o.link.c_str());
            return {-1, {}, kRefused};
        }
        const int fd = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 || grantpt(fd) < 0 || unlockpt(fd) < 0) {
            std::perror("envoi-monitor: pseudo-terminal");
            return {-1, {}, 1};
        }
        const std::string slave = ptsname(fd);
        if (!GiveToSudoUser(slave)) {
            std::fprintf(stderr, "envoi-monitor: cannot give %s to the sudo user: %s\n", slave.c_str(),
                         std::strerror(errno));
            return {-1, {}, 1};
        }
        // symlink() never replaces: whatever appeared there meanwhile stays.
        if (symlink(slave.c_str(), o.link.c_str()) < 0) {
            const int error = errno;
            std::fprintf(stderr, "envoi-monitor: cannot make %s: %s\n", o.link.c_str(), std::strerror(error));
            return {-1, {}, error == EEXIST ? kRefused : 1};
        }
        // The slave side is left to the program under test: held open here, its close
        // would never show as a hang-up.
        struct stat made {};
        if (lstat(o.link.c_str(), &made) < 0) {
            std::fprintf(stderr, "envoi-monitor: %s: %s\n", o.link.c_str(), std::strerror(errno));
            return {-1, {}, 1};
        }
        std::fprintf(stderr, "envoi-monitor: listening on %s (%s)\n", o.link.c_str(), slave.c_str());
        return {fd, slave, 0, made.st_dev, made.st_ino};
    }
    const int fd = open(o.device.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 || !ApplyStartSettings(fd)) {
        std::fprintf(stderr, "envoi-monitor: %s: %s\n", o.device.c_str(), std::strerror(errno));
        return {-1, {}, 1};
    }
    std::fprintf(stderr, "envoi-monitor: listening on %s\n", o.device.c_str());
    return {fd, {}, 0};
}

void CloseLine(const Options& o, const MonitorLine& line)
{
    if (!o.link.empty()) {
        struct stat now {};
        char target[512];
        const bool same = lstat(o.link.c_str(), &now) == 0 && S_ISLNK(now.st_mode) && now.st_dev == line.linkDevice &&
            now.st_ino == line.linkInode;
        const ssize_t len = same ? readlink(o.link.c_str(), target, sizeof target - 1) : -1;
        if (len > 0 && std::string(target, static_cast<std::size_t>(len)) == line.slave)
            unlink(o.link.c_str());
    }
    close(line.fd);
}
