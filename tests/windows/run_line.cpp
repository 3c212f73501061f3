// Runs a command line as it stands, as a deployment tool runs an UninstallString or a
// QuietUninstallString: CreateProcess with the whole line and a wait for that process.
// Prints its exit code whole ("exit 1638"): a Unix parent sees only its low 8 bits.
//
//   run_line.exe "COMMAND LINE"
#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: run_line \"COMMAND LINE\"\n");
        return 2;
    }
    std::wstring line = argv[1]; // CreateProcessW may write into it
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        std::fprintf(stderr, "run_line: CreateProcessW failed (Error: %lu)\n", GetLastError());
        return 255;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 255;
    GetExitCodeProcess(process.hProcess, &code);
    std::printf("exit %lu\n", code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(code);
}
