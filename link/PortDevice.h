// The seam between the link and one operating system: each OS side (link/posix/,
// link/win32/) implements this once, and TComPort holds one of them.
//
//   Open(path)          the device for this program alone, modem lines lowered
//   Configure(settings) queue sizes, line settings and time-outs, on the open device
//   Write(text)         hand over every character and wait until it has left, within the time-out
//   Close()             drop what is still queued, release the device; always releases
//   IsOpen()            whether a device is held
//   SystemPortDevice()  the running system's own side
//
// Every failure raises EComPort with the system's own error number.
#pragma once

#include "link/EComPort.h"
#include "link/LinkSettings.h"

#include <memory>
#include <string>

class PortDevice {
public:
    virtual ~PortDevice() = default;

    virtual void Open(const std::string& path) = 0;
    virtual void Configure(const LinkSettings& settings) = 0;
    virtual void Write(const std::string& text) = 0;
    // Releases the device first, then raises "PurgeComm function failed" if dropping the queues
    // failed on a line that is still there (a line that has hung up has nothing to drop).
    virtual void Close() = 0;
    virtual bool IsOpen() const = 0;
};

std::unique_ptr<PortDevice> SystemPortDevice();
