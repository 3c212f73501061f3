// The link on a Win32 comm driver.
//
//   Win32Device(calls)  a PortDevice over CreateFileW and the comm functions, through the seam
//
// Open: CreateFileW for this program alone, SetupComm, DTR and RTS cleared. Configure:
// the DCB from LineDcb, read back (a speed the driver runs as another is refused), then
// the time-outs. Write: one WriteFile, cut short by the
// driver at the write time-out. Close: PurgeComm of what is still queued, CloseHandle;
// a purge that fails because the device has gone (pulled out) is not reported.
#pragma once

#include "link/PortDevice.h"
#include "link/win32/Win32Calls.h"

class Win32Device : public PortDevice {
public:
    explicit Win32Device(Win32Calls& calls = Win32Calls::System()) : sys_(calls) {}
    ~Win32Device() override;

    void Open(const std::string& path) override;
    void Configure(const LinkSettings& settings) override;
    void Write(const std::string& text) override;
    void Close() override;
    bool IsOpen() const override { return handle_ != INVALID_HANDLE_VALUE; }

private:
    void LowerModemLines();
    void Release(); // Close without raising

    Win32Calls& sys_;
    HANDLE handle_ = INVALID_HANDLE_VALUE;
};
