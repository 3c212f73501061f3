// The serial link: one port, opened for this program alone, that only sends.
//
//   Settings() / SetSettings(s)  the six line settings; on an open link applied at once, as one group
//   Open()                       open Port and apply the settings; nothing when already open
//   WriteStr(text)               send text and wait until it has left, within the write time-out
//   Close()                      drop what is still queued and release the device; nothing when closed
//   Connected()                  whether the link is open
//   DevicePath(port)             where a port name lives: "COM48" is /dev/COM48 on Linux, \\.\COM48 on Windows
//
// The operating system's side is a PortDevice (link/posix/, link/win32/). Every failure
// raises EComPort with the system's error number.
#pragma once

#include "link/EComPort.h"
#include "link/LinkSettings.h"
#include "link/PortDevice.h"

#include <memory>
#include <string>

class TComPort {
public:
    TComPort() : TComPort(SystemPortDevice()) {}
    // Tests hand in a device over a seam, to show what real hardware would do.
    explicit TComPort(std::unique_ptr<PortDevice> device) : device_(std::move(device)) {}
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    const LinkSettings& Settings() const { return settings_; }
    void SetSettings(const LinkSettings& settings);

    void Open();
    int WriteStr(const std::string& text);
    void Close();
    bool Connected() const { return device_->IsOpen(); }

    // Defined by each operating system's side.
    static std::string DevicePath(const std::string& port);

private:
    std::unique_ptr<PortDevice> device_;
    LinkSettings settings_;
};
