// Holds envoi's old running mark, the named mutex Global\org.example.envoi.running, as any
// program may: not envoi, and holding no file of envoi's folder. Nothing of envoi's may
// heed it. Says "held" once it holds it, and keeps it until its standard input closes.
//
//   squatter.exe
#include <windows.h>

#include <cstdio>

int wmain()
{
    if (!CreateMutexW(nullptr, TRUE, L"Global\\org.example.envoi.running")) {
        std::fprintf(stderr, "squatter: CreateMutexW failed (Error: %lu)\n", GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    char byte;
    DWORD read = 0;
    while (ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read)
        ;
    return 0;
}
