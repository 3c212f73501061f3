// The link on a Linux line driver: the kernel's termios ioctls, advisory lock plus TIOCEXCL,
// and a write loop of our own that enforces the write time-out.
#include "link/posix/PosixDevice.h"
#include "link/ComPort.h"
#include "link/Deadline.h"
#include "link/posix/DeviceLocks.h"
#include "link/posix/PosixTermios.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>

namespace {

// A device without modem lines (a pseudo-terminal) answers the modem ioctls so.
bool NoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

// TCFLSH takes its queue selector as the argument itself, not behind a pointer.
void* IntArg(int value)
{
    return reinterpret_cast<void*>(static_cast<intptr_t>(value)); // NOLINT(performance-no-int-to-ptr)
}

} // namespace

std::unique_ptr<PortDevice> SystemPortDevice() { return std::make_unique<PosixDevice>(); }

std::string DevicePathIn(const std::string& dev, const std::string& port)
{
    return port.find('/') == std::string::npos ? dev + "/" + port : port;
}

std::string TComPort::DevicePath(const std::string& port) { return DevicePathIn("/dev", port); }

PosixDevice::~PosixDevice() { Release(); }

void PosixDevice::Release()
{
    try {
        Close();
    } catch (const EComPort&) {
    }
}

void PosixDevice::Open(const std::string& path)
{
    // The open alone would pulse DTR and RTS on a line another program is driving.
    if (DeviceHeld(path))
        throw EComPort("Unable to open com port", EWOULDBLOCK);
    // Non-blocking, so neither a missing carrier nor a full queue can hang us.
    const int fd = sys_.Open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw EComPort("Unable to open com port", errno);
    // For our sole use: the lock stops other well-behaved programs, root included;
    // TIOCEXCL stops any other open but root's. TIOCEXCL also refuses what is not a terminal.
    if (sys_.Flock(fd, LOCK_EX | LOCK_NB) < 0 || sys_.Ioctl(fd, TIOCEXCL, nullptr) < 0) {
        const int error = errno;
        sys_.Close(fd);
        throw EComPort("Unable to open com port", error);
    }
    fd_ = fd;
    // Linux raises DTR and RTS on open; a controller may take that as a reset request.
    try {
        ApplyModemLines(0, TIOCM_DTR | TIOCM_RTS);
    } catch (const EComPort&) {
        Release();
        throw;
    }
}

void PosixDevice::ApplyModemLines(int raise, int lower)
{
    if (lower && sys_.Ioctl(fd_, TIOCMBIC, &lower) < 0) {
        if (NoModemLines(errno))
            return;
        throw EComPort("SetCommState function failed", errno);
    }
    if (raise && sys_.Ioctl(fd_, TIOCMBIS, &raise) < 0 && !NoModemLines(errno))
        throw EComPort("SetCommState function failed", errno);
}

void PosixDevice::Configure(const LinkSettings& settings)
{
    settings_ = settings;
    // The kernel's termios rather than tcsetattr: glibc reads the settings back and calls it
    // a failure when a pseudo-terminal keeps 8 data bits without parity.
    KernelTermios previous{};
    if (sys_.Ioctl(fd_, kGetTermios, &previous) < 0)
        throw EComPort("SetCommState function failed", errno);
    const TermiosResult next = LineTermios(settings_, previous);
    if (next.error)
        throw EComPort("SetCommState function failed", next.error);
    KernelTermios tio = next.tio;
    if (sys_.Ioctl(fd_, kSetTermios, &tio) < 0)
        throw EComPort("SetCommState function failed", errno);
    // A driver that cannot do a setting may keep another one and say so only here.
    KernelTermios applied{};
    if (sys_.Ioctl(fd_, kGetTermios, &applied) < 0)
        throw EComPort("SetCommState function failed", errno);
    struct stat st {};
    const bool pty = sys_.Fstat(fd_, &st) == 0 && IsPseudoTerminal(st.st_rdev);
    if (const int error = LineCheck(next.tio, applied, pty))
        throw EComPort("SetCommState function failed", error);
    // Some drivers touch the modem lines when the settings change: set them again.
    const ModemLineChange lines = ModemLines(settings_.FlowControl);
    ApplyModemLines(lines.raise, lines.lower);
}

void PosixDevice::Write(const std::string& text)
{
    using namespace std::chrono;
    const Deadline deadline(milliseconds(1000) + milliseconds(100) * text.size());

    std::size_t sent = 0;
    while (sent < text.size()) {
        const ssize_t n = sys_.Write(fd_, text.data() + sent, text.size() - sent);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            throw EComPort("WriteFile function failed", errno);
        if (deadline.Expired())
            TimedOut();
        // A hang-up or error wakes the poll; the next write reports it.
        if (sys_.Poll(fd_, POLLOUT, deadline.RemainingMs()) < 0 && errno != EINTR)
            throw EComPort("WriteFile function failed", errno);
    }

    // The write has finished when the bytes have left the driver. Not tcdrain: it has
    // no time-out and hangs for as long as CTS holds the line.
    const auto charTime = nanoseconds(1'000'000'000LL * CharacterBits(settings_) / LineSpeed(settings_));
    for (;;) {
        int queued = 0;
        if (sys_.Ioctl(fd_, TIOCOUTQ, &queued) < 0)
            throw EComPort("WriteFile function failed", errno);
        if (queued <= 0)
            return;
        if (deadline.Expired())
            TimedOut();
        // Sleep about as long as the queue takes to leave, never past the deadline.
        const auto guess = std::max<nanoseconds>(charTime * queued, microseconds(100));
        std::this_thread::sleep_for(std::min<nanoseconds>(guess, deadline.Remaining()));
    }
}

void PosixDevice::TimedOut()
{
    // The driver would send the rest whenever the line moves again: after the operator
    // was told the write failed, and ahead of whatever is sent next.
    sys_.Ioctl(fd_, TCFLSH, IntArg(TCOFLUSH));
    throw EComPort("WriteFile function failed", ETIMEDOUT);
}

void PosixDevice::Close()
{
    if (fd_ < 0)
        return;
    const int fd = fd_;
    fd_ = -1;
    // Abandon what is still queued to go out, and unread input. Output that has left
    // the driver is not touched: on a pty, flushing our output empties the other
    // side's input, which would lose frames the write has already reported as sent.
    int queued = 0;
    const bool drained = sys_.Ioctl(fd, TIOCOUTQ, &queued) == 0 && queued == 0;
    const int purged = sys_.Ioctl(fd, TCFLSH, IntArg(drained ? TCIFLUSH : TCIOFLUSH));
    const int purgeError = errno;
    // A line that has hung up (an adapter pulled out, a pty whose other side closed) has
    // nothing left to abandon: its flush fails, and that is no news to the operator.
    // Poll with no events asked reports only a hang-up or an error.
    const bool gone =
        purged < 0 && (purgeError == EIO || purgeError == ENODEV || purgeError == ENXIO) && sys_.Poll(fd, 0, 0) > 0;
    // Release the device whatever happens; a port left locked helps nobody.
    sys_.Ioctl(fd, TIOCNXCL, nullptr);
    sys_.Flock(fd, LOCK_UN);
    sys_.Close(fd);
    if (purged < 0 && !gone)
        throw EComPort("PurgeComm function failed", purgeError);
}
