/*
 * Turns a Unix descriptor named in the environment into a Win32 handle, so that a test under Wine
 * can talk to the pty master through ReadFile and WriteFile. The constructor converts it and the
 * destructor closes it. Read and Write use the handle unchecked, so Lent() has to be true first.
 */
#include "tests/win32/pty_master.h"

#include <algorithm>
#include <cstdlib>

namespace {

// Wine's own ntdll turns a Unix descriptor of this process into a handle.
using FdToHandle = LONG(WINAPI*)(int fd, unsigned access, unsigned attributes, HANDLE* handle);

} // namespace

PtyMaster::PtyMaster()
{
    const char* fd = std::getenv("ENVOI_PTY_MASTER_FD");
    const auto toHandle = reinterpret_cast<FdToHandle>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_server_fd_to_handle")));
    if (!fd || !toHandle)
        return;
    HANDLE h = nullptr;
    if (toHandle(std::atoi(fd), GENERIC_READ | GENERIC_WRITE | SYNCHRONIZE, 0, &h) == 0)
        handle_ = h;
}

PtyMaster::~PtyMaster()
{
    if (handle_)
        CloseHandle(handle_);
}

std::string PtyMaster::Read(std::size_t count)
{
    std::string bytes;
    char buffer[4096];
    while (bytes.size() < count) {
        DWORD got = 0;
        const DWORD want = static_cast<DWORD>(std::min(sizeof buffer, count - bytes.size()));
        // A failed or empty read ends the loop, so the result is then shorter than count.
        if (!ReadFile(handle_, buffer, want, &got, nullptr) || got == 0)
            break;
        bytes.append(buffer, got);
    }
    return bytes;
}

void PtyMaster::Write(const std::string& bytes)
{
    DWORD written = 0;
    WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}
