// The serial link: one port, opened for this program alone, that only sends.
//
//   Settings() / SetSettings(s)  the six line settings; on an open link applied at once, as one group
//   Open()                       open Port and apply the settings; nothing when already open
//   WriteStr(text)               send text and wait until it has left, within the write time-out
//   Close()                      drop what is still queued and release the device; nothing when closed
//   Connected()                  whether the link is open
//   DevicePath(port)             where a port name lives: "COM48" is /dev/COM48, a path stays as it is
//
// Every failure raises EComPort with the system's error number.
#pragma once

#include "EComPort.h"
#include "LinkSettings.h"
#include "PosixCalls.h"

#include <string>

class TComPort {
public:
    explicit TComPort(PosixCalls& calls = PosixCalls::System()) : sys_(calls) {}
    ~TComPort();
    TComPort(const TComPort&) = delete;
    TComPort& operator=(const TComPort&) = delete;

    const LinkSettings& Settings() const { return settings_; }
    void SetSettings(const LinkSettings& settings);

    void Open();
    int WriteStr(const std::string& text);
    void Close();
    bool Connected() const { return fd_ >= 0; }

    static std::string DevicePath(const std::string& port);

private:
    // The operating system's side, in the platform's own file.
    void OpenDevice(const std::string& path);
    void ConfigureDevice();
    void ApplyModemLines(int raise, int lower);
    void WriteDevice(const std::string& text);
    void CloseDevice();

    PosixCalls& sys_;
    LinkSettings settings_;
    int fd_ = -1;
};
