// The link on a Linux line driver.
//
//   PosixDevice(calls)  a PortDevice over the kernel's termios, through the system-call seam
//
// Open: refused while another open holds the device's lock; then a non-blocking open,
// advisory lock, TIOCEXCL, DTR and RTS lowered. Configure: the termios from LineTermios, the
// whole line read back, modem lines set again. Write: our own loop against one Deadline, then
// the driver's queue watched until empty; at the time-out what is still queued is dropped.
// Close: drop what is queued, clear the exclusive flag, unlock, close; a line that has hung
// up has nothing to drop, and its failed flush is not reported.
#pragma once

#include "link/PortDevice.h"
#include "link/posix/PosixCalls.h"

#include <string>

// Where a port name lives below a /dev: a bare name ("COM48") in it, a path as it is.
std::string DevicePathIn(const std::string& dev, const std::string& port);

class PosixDevice final : public PortDevice {
public:
    explicit PosixDevice(PosixCalls& calls = PosixCalls::System()) : sys_(calls) {}
    ~PosixDevice() override;

    void Open(const std::string& path) override;
    void Configure(const LinkSettings& settings) override;
    void Write(const std::string& text) override;
    void Close() override;
    bool IsOpen() const override { return fd_ >= 0; }

private:
    void ApplyModemLines(int raise, int lower);
    void Release(); // Close without raising
    [[noreturn]] void TimedOut();

    PosixCalls& sys_;
    LinkSettings settings_;
    int fd_ = -1;
};
