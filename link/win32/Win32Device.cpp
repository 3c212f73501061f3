// The link on a Win32 comm driver: the driver enforces the write time-out itself.
#include "link/win32/Win32Device.h"
#include "link/ComPort.h"
#include "link/win32/WideText.h"
#include "link/win32/Win32Dcb.h"

#include <limits>

namespace {

// A port without modem lines (some virtual ports; a pty under Wine) refuses them so.
bool NoModemLines(DWORD error) { return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION; }

int Code(DWORD error) { return static_cast<int>(error); }

// What the comm functions answer on the handle of a USB serial device that has been
// pulled out: the driver is gone, or answers for a device that is no longer there.
bool DeviceGoneError(DWORD error)
{
    switch (error) {
    case ERROR_BAD_COMMAND:
    case ERROR_DEVICE_REMOVED:
    case ERROR_ACCESS_DENIED:
    case ERROR_GEN_FAILURE:
    case ERROR_OPERATION_ABORTED:
    case ERROR_DEVICE_NOT_CONNECTED:
        return true;
    default:
        return false;
    }
}

// The error is read by the caller right after the failed call, before anything (a
// string's allocation, a free) can set another one.
[[noreturn]] void Fail(const char* text, DWORD error) { throw EComPort(text, Code(error)); }

} // namespace

std::unique_ptr<PortDevice> SystemPortDevice() { return std::make_unique<Win32Device>(); }

std::string TComPort::DevicePath(const std::string& port)
{
    // From COM10 on a port is only reachable through the device namespace.
    return port.find_first_of("\\/") == std::string::npos ? "\\\\.\\" + port : port;
}

Win32Device::~Win32Device() { Release(); }

void Win32Device::Release()
{
    try {
        Close();
    } catch (const EComPort&) {
    }
}

void Win32Device::Open(const std::string& path)
{
    // Share mode 0: for our sole use; a port already open elsewhere gives "access denied".
    const std::wstring wide = Wide(path);
    const HANDLE h = sys_.CreateFileW(wide.c_str(), GENERIC_READ | GENERIC_WRITE, 0, OPEN_EXISTING, 0);
    if (h == INVALID_HANDLE_VALUE)
        Fail("Unable to open com port", GetLastError());
    handle_ = h;
    try {
        // Queue sizes first, then the line with its modem lines, then the time-outs.
        if (!sys_.SetupComm(handle_, kQueueSize, kQueueSize))
            Fail("SetupComm function failed", GetLastError());
        // The driver may raise DTR and RTS at open; a controller may take that as a reset
        // request, so they go down before anything else is set on the line.
        LowerModemLines();
    } catch (const EComPort&) {
        Release();
        throw;
    }
}

void Win32Device::LowerModemLines()
{
    // Each line on its own: a driver without DTR may still have RTS.
    for (const DWORD function : {DWORD{CLRDTR}, DWORD{CLRRTS}}) {
        if (sys_.EscapeCommFunction(handle_, function))
            continue;
        const DWORD error = GetLastError();
        if (!NoModemLines(error))
            Fail("SetCommState function failed", error);
    }
}

void Win32Device::Configure(const LinkSettings& settings)
{
    DCB previous{};
    previous.DCBlength = sizeof(DCB);
    if (!sys_.GetCommState(handle_, &previous))
        Fail("SetCommState function failed", GetLastError());
    // The DCB carries DTR and RTS control too, so the modem lines follow the settings.
    DCB dcb = LineDcb(settings, previous);
    if (!sys_.SetCommState(handle_, &dcb))
        Fail("SetCommState function failed", GetLastError());
    // A driver may run a speed it cannot make at another one and still say TRUE (Wine
    // runs 14400 or 256000 at 38400): every frame would be garbled, so it is refused.
    DCB applied{};
    applied.DCBlength = sizeof(DCB);
    if (!sys_.GetCommState(handle_, &applied))
        Fail("SetCommState function failed", GetLastError());
    if (applied.BaudRate != dcb.BaudRate)
        Fail("SetCommState function failed", ERROR_INVALID_PARAMETER);
    COMMTIMEOUTS timeouts = LinkTimeouts();
    if (!sys_.SetCommTimeouts(handle_, &timeouts))
        Fail("SetCommTimeouts failed", GetLastError());
}

void Win32Device::Write(const std::string& text)
{
    // One call: the driver's time-out covers the whole text (1000 ms plus 100 ms a character).
    if (text.size() > std::numeric_limits<DWORD>::max())
        Fail("WriteFile function failed", ERROR_INVALID_PARAMETER);
    const auto size = static_cast<DWORD>(text.size());
    DWORD written = 0;
    const BOOL wrote = sys_.WriteFile(handle_, text.data(), size, &written);
    const DWORD error = wrote ? DWORD{ERROR_COUNTER_TIMEOUT} : GetLastError();
    if (!wrote || written < size) {
        // Failed, or cut short by the time-out, which the driver reports as success.
        // What is left in the driver must not reach the controller later as the tail of
        // a broken frame. The write's failure is what the operator must see, even if
        // this purge fails too.
        sys_.PurgeComm(handle_, PURGE_TXABORT | PURGE_TXCLEAR);
        Fail("WriteFile function failed", error);
    }
}

void Win32Device::Close()
{
    if (handle_ == INVALID_HANDLE_VALUE)
        return;
    const HANDLE h = handle_;
    handle_ = INVALID_HANDLE_VALUE;
    // Abandon what is still queued to go out, and unread input. Output the driver has
    // already sent is not touched: under Wine on a pty, either purge of the output empties
    // what the other side has not read yet, which would lose frames the write has reported
    // as sent. Writes here never overlap, so no write is under way to abort once drained.
    DWORD errors = 0;
    COMSTAT status{};
    const bool drained = sys_.ClearCommError(h, &errors, &status) && status.cbOutQue == 0;
    const DWORD flags = PURGE_RXABORT | PURGE_RXCLEAR | (drained ? 0 : PURGE_TXABORT | PURGE_TXCLEAR);
    const BOOL purged = sys_.PurgeComm(h, flags);
    const DWORD purgeError = purged ? DWORD{ERROR_SUCCESS} : GetLastError();
    // A device that is gone (pulled out) has nothing left to drop: releasing the handle is
    // all there is to do, as on Linux. Its codes also mean real faults on a device that is
    // there (access denied, a general failure), so a status call must fail the same way.
    bool gone = false;
    if (!purged && DeviceGoneError(purgeError)) {
        errors = 0;
        gone = !sys_.ClearCommError(h, &errors, &status) && GetLastError() == purgeError;
    }
    // Release the device whatever happens; a port left open helps nobody.
    sys_.CloseHandle(h);
    if (!purged && !gone)
        throw EComPort("PurgeComm function failed", Code(purgeError));
}
