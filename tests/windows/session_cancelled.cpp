// What Windows sends a program when the end of the session is called off, another
// program having refused it: every top-level window of the program is asked first
// (WM_QUERYENDSESSION), then told that the session goes on (WM_ENDSESSION, wParam FALSE).
// Wine's wineboot sends that second message only to the program that refused, so a test
// sends both itself.
//
//   session_cancelled.exe TITLE   the program that owns the visible window titled so;
//                                 prints "asked N: ANSWER" for each of its windows, then
//                                 "told N", and exits 0 (1 when no such window)
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct Search {
    const wchar_t* title;
    DWORD process = 0;
    std::vector<HWND> windows;
};

BOOL CALLBACK FindProgram(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    wchar_t text[256];
    if (IsWindowVisible(window) && GetWindowTextW(window, text, 256) && std::wstring(text) == search->title) {
        GetWindowThreadProcessId(window, &search->process);
        return FALSE;
    }
    return TRUE;
}

// Hidden ones too: Windows asks every top-level window of the session.
BOOL CALLBACK ItsWindows(HWND window, LPARAM data)
{
    auto* search = reinterpret_cast<Search*>(data);
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process == search->process)
        search->windows.push_back(window);
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: session_cancelled TITLE\n");
        return 2;
    }
    Search search;
    search.title = argv[1];
    EnumWindows(FindProgram, reinterpret_cast<LPARAM>(&search));
    if (!search.process) {
        std::fprintf(stderr, "session_cancelled: no visible window titled so\n");
        return 1;
    }
    EnumWindows(ItsWindows, reinterpret_cast<LPARAM>(&search));
    // No time limit of its own: a program that never answers is caught by the test's.
    for (HWND window : search.windows)
        std::printf("asked %p: %s\n", static_cast<void*>(window),
                    SendMessageW(window, WM_QUERYENDSESSION, 0, 0) ? "TRUE" : "FALSE");
    for (HWND window : search.windows) {
        SendMessageW(window, WM_ENDSESSION, FALSE, 0);
        std::printf("told %p\n", static_cast<void*>(window));
    }
    std::fflush(stdout);
    return 0;
}
