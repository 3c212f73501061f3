// Loads a DLL and keeps it loaded until its standard input closes, as any program that
// runs from a folder or uses one of its DLLs does: Windows then refuses to replace or
// delete that file. Says "loaded" once it is.
//
//   hold_dll.exe PATH
#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: hold_dll PATH\n");
        return 2;
    }
    // Its own DLLs from its own folder, as when a program beside it loads it.
    if (!LoadLibraryExW(argv[1], nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
        std::fprintf(stderr, "hold_dll: LoadLibraryExW failed (Error: %lu)\n", GetLastError());
        return 1;
    }
    std::printf("loaded\n");
    std::fflush(stdout);
    char byte;
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read)
        ;
    return 0;
}
