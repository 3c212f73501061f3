/* The yardstick for envoi's window and port timing under Wine: plain Win32, no Qt. It
 * does at its windows and its port what envoi does: a main window, and a second one in
 * front as the setup dialog; a click in the second hides it and opens COM48 (as OK does);
 * the main window's close box closes the port and ends the program.
 *
 *     bare_win32.exe            hides its windows, as any toolkit does (and DestroyWindow)
 *     bare_win32.exe --no-hide  opens and ends with its windows left as they are
 *
 * Exits 0, or 2 when COM48 cannot be opened. */
#include <windows.h>

#include <string.h>

static HWND mainWindow, setupWindow;
static HANDLE port = INVALID_HANDLE_VALUE;
static BOOL hide = TRUE;
static int status = 0;

static LRESULT CALLBACK Handle(HWND window, UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_LBUTTONUP:
        if (window == setupWindow && port == INVALID_HANDLE_VALUE) {
            if (hide)
                ShowWindow(setupWindow, SW_HIDE);
            /* For our sole use, as envoi opens it. */
            port = CreateFileW(L"\\\\.\\COM48", GENERIC_READ | GENERIC_WRITE, 0, NULL, OPEN_EXISTING, 0, NULL);
            if (port == INVALID_HANDLE_VALUE) {
                status = 2;
                PostQuitMessage(status);
            }
        }
        return 0;
    case WM_CLOSE:
        if (window != mainWindow)
            return 0;
        if (port != INVALID_HANDLE_VALUE)
            CloseHandle(port);
        if (hide)
            DestroyWindow(mainWindow);
        else
            PostQuitMessage(status);
        return 0;
    case WM_DESTROY:
        if (window == mainWindow)
            PostQuitMessage(status);
        return 0;
    default:
        return DefWindowProcW(window, message, w, l);
    }
}

static HWND Make(const wchar_t* title, int width, int height, HWND owner)
{
    HWND window = CreateWindowExW(0, L"bare_win32", title, WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, width,
                                  height, owner, NULL, GetModuleHandleW(NULL), NULL);
    ShowWindow(window, SW_SHOWNORMAL);
    return window;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)previous;
    (void)show;
    hide = strstr(commandLine, "--no-hide") == NULL;
    WNDCLASSW windowClass = {0};
    windowClass.lpfnWndProc = Handle;
    windowClass.hInstance = instance;
    windowClass.hCursor = LoadCursorW(NULL, (LPCWSTR)IDC_ARROW);
    windowClass.hbrBackground = (HBRUSH)(COLOR_BTNFACE + 1);
    windowClass.lpszClassName = L"bare_win32";
    RegisterClassW(&windowClass);
    mainWindow = Make(L"bare Win32", 178, 474, NULL);
    setupWindow = Make(L"bare Win32 setup", 231, 216, mainWindow);
    MSG message;
    while (GetMessageW(&message, NULL, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    return status;
}
