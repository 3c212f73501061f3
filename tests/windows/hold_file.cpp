// Holds a file open, sharing it for reading only, until its standard input closes, as a
// program that reads a file does: Windows then refuses to delete it or open it for
// writing. Says "open" once it is.
//
//   hold_file.exe PATH
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: hold_file PATH\n");
        return 2;
    }
    HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: CreateFileW failed (Error: %lu)\n", GetLastError());
        return 1;
    }
    std::printf("open\n");
    std::fflush(stdout);
    char byte;
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read)
        ;
    CloseHandle(file);
    return 0;
}
