/*
 * Checks that a display accepts a connection, and turns termination signals into a call made from
 * the event loop. The check opens a trial connection to each display the environment names until
 * one answers, and closes it again. A signal travels as a byte through signalPipe to a socket
 * notifier, which runs the close. On Windows both functions do nothing.
 */
#include "Session.h"

#ifdef _WIN32

// Windows always has a desktop, and asks a program to end through its windows, which Qt
// turns into a close.
std::string DisplayProblem() { return {}; }
void CloseOnTerminationSignal(QObject*, std::function<void()>) {}

#else

#include <QObject>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

bool Set(const char* name)
{
    const char* value = std::getenv(name);
    return value && *value;
}

// Call only when WAYLAND_DISPLAY is set and not empty: neither is checked here. "wayland-0" with
// XDG_RUNTIME_DIR "/run/user/1000" gives "/run/user/1000/wayland-0"; an absolute path is used as
// it is.
bool WaylandReachable()
{
    const char* name = std::getenv("WAYLAND_DISPLAY");
    std::string path = name;
    if (path.front() != '/') {
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        if (!runtime)
            return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    // Equal length is refused too: the terminating null copied below needs the last byte.
    if (path.size() >= sizeof address.sun_path)
        return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const bool reached = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return reached;
}

bool XReachable()
{
    // xcb_connect never returns null; a failed connection is an object in error state, which still
    // has to be disconnected.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool reached = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return reached;
}

int signalPipe[2] = {-1, -1};

void OnSignal(int)
{
    // write() may change errno under the code the signal interrupted, so it is put back.
    const int saved = errno;
    const char byte = 1;
    (void)!write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

std::string DisplayProblem()
{
    // A platform chosen by hand (offscreen, say) is the user's business.
    if (Set("QT_QPA_PLATFORM"))
        return {};
    const bool x = Set("DISPLAY"), wayland = Set("WAYLAND_DISPLAY");
    if (!x && !wayland)
        return "needs a graphical session: neither DISPLAY nor WAYLAND_DISPLAY is set";
    if ((x && XReachable()) || (wayland && WaylandReachable()))
        return {};
    // With both set and neither reachable, the X display is the one named.
    return std::string("needs a graphical session: cannot reach the display ") +
           (x ? std::getenv("DISPLAY") : std::getenv("WAYLAND_DISPLAY"));
}

void CloseOnTerminationSignal(QObject* owner, std::function<void()> close)
{
    // The handler only writes a byte; the close itself runs in the event loop.
    if (pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, owner);
    QObject::connect(notifier, &QSocketNotifier::activated, owner, [close = std::move(close)] {
        char drained[16];
        while (read(signalPipe[0], drained, sizeof drained) > 0) {
        }
        close();
    });
    // Installed last, so that a signal finds the pipe and its reader ready. Several signals before
    // the notifier runs are drained together and give one close.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaction(signal, &action, nullptr);
}

#endif
