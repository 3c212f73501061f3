// Prints what Windows holds of the visible top-level windows with a given title and of
// their child windows (class, control id, text), as UTF-8: how a test reads a message
// box that Wine does not copy to the clipboard.
//
//   window_text.exe TITLE     lines "window CLASS", then "  CLASS ID TEXT" for each child
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

std::string Utf8(const std::wstring& text)
{
    std::string out(text.size() * 4 + 1, '\0');
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(),
                                           static_cast<int>(out.size()), nullptr, nullptr);
    out.resize(length > 0 ? length : 0);
    return out;
}

std::wstring Text(HWND window)
{
    std::wstring text(GetWindowTextLengthW(window) + 1, L'\0');
    text.resize(GetWindowTextW(window, text.data(), static_cast<int>(text.size())));
    return text;
}

std::wstring ClassOf(HWND window)
{
    wchar_t name[256];
    const int length = GetClassNameW(window, name, 256);
    return std::wstring(name, length > 0 ? length : 0);
}

BOOL CALLBACK PrintChild(HWND child, LPARAM)
{
    // Newlines kept visible on one line: "\n" for CR LF or LF.
    std::string text = Utf8(Text(child));
    std::string flat;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r')
            continue;
        flat += text[i] == '\n' ? std::string("\\n") : std::string(1, text[i]);
    }
    std::printf("  %s %d %s\n", Utf8(ClassOf(child)).c_str(), GetDlgCtrlID(child), flat.c_str());
    return TRUE;
}

BOOL CALLBACK PrintWindow(HWND window, LPARAM title)
{
    std::wstring text = Text(window);
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    if (IsWindowVisible(window) && text == reinterpret_cast<const wchar_t*>(title)) {
        std::printf("window %s\n", Utf8(ClassOf(window)).c_str());
        EnumChildWindows(window, PrintChild, 0);
    }
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: window_text TITLE\n");
        return 2;
    }
    EnumWindows(PrintWindow, reinterpret_cast<LPARAM>(argv[1]));
    return 0;
}
