// uninstall.exe: what the Uninstall entry and a person run to remove envoi. It runs the
// uninstaller proper (uninstall.dat, made by NSIS) from a copy in %TEMP%, so that every
// file of the folder can go, this one included (a running exe can be moved, not deleted),
// and returns only once that copy has ended, with its exit code. NSIS's own uninstaller,
// run directly, would copy itself the same way but return at once, before any file went.
//
//   uninstall.exe [/S]    the arguments go to the uninstaller as they are
#include <windows.h>

#include <string>

namespace {

// ERROR_INSTALL_FAILURE, as the uninstaller itself says it: nothing was removed.
constexpr int NotStarted = 1603;

std::wstring OwnFolder()
{
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    return path.substr(0, path.find_last_of(L'\\'));
}

} // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR arguments, int)
{
    const std::wstring folder = OwnFolder();
    wchar_t temp[MAX_PATH + 1];
    wchar_t copy[MAX_PATH + 1];
    if (!GetTempPathW(MAX_PATH + 1, temp) || !GetTempFileNameW(temp, L"unv", 0, copy))
        return NotStarted;
    if (!CopyFileW((folder + L"\\uninstall.dat").c_str(), copy, FALSE)) {
        DeleteFileW(copy);
        return NotStarted;
    }
    // _?= last and unquoted, as NSIS reads it: the folder to remove, and no copy of its own.
    std::wstring line = L"\"" + std::wstring(copy) + L"\" " + arguments + L" _?=" + folder;
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(copy, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        DeleteFileW(copy);
        return NotStarted;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = NotStarted;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    // The copy, now that its process has ended; at the next boot if Windows still holds it.
    if (!DeleteFileW(copy))
        MoveFileExW(copy, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT);
    return static_cast<int>(code);
}
