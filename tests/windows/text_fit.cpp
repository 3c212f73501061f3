// Tells, for each static text in the visible top-level windows with a given title,
// whether its text fits the control as Windows lays it out (its font, its width, words
// wrapped) with no other control over it, or is cut: what a person sees of a label.
//
//   text_fit.exe TITLE     a line "ID fits|cut WIDTHxHEIGHT NEEDED_WIDTHxNEEDED_HEIGHT TEXT"
//                          for each static text with one, in pixels, in the dialogs' font
//                          (MS Shell Dlg, 8 points)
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

BOOL CALLBACK PrintChild(HWND child, LPARAM)
{
    wchar_t kind[64];
    const std::wstring text = Text(child);
    if (!GetClassNameW(child, kind, 64) || std::wstring(kind) != L"Static" || text.empty() || !IsWindowVisible(child))
        return TRUE;
    RECT client;
    GetClientRect(child, &client);
    // In the dialogs' font: a control's own is another process's handle, which is not lent.
    HDC dc = GetDC(child);
    HFONT font = CreateFontW(-MulDiv(8, GetDeviceCaps(dc, LOGPIXELSY), 72), 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE,
                             DEFAULT_CHARSET, OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH,
                             L"MS Shell Dlg");
    HGDIOBJ previous = SelectObject(dc, font);
    RECT needed = client;
    DrawTextW(dc, text.c_str(), -1, &needed, DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX);
    SelectObject(dc, previous);
    ReleaseDC(child, dc);
    DeleteObject(font);
    const SIZE size{needed.right - needed.left, needed.bottom - needed.top};
    bool fits = needed.right <= client.right && needed.bottom <= client.bottom;
    // Nor may another control lie over its text (a label may lie on a picture, a static).
    MapWindowPoints(child, nullptr, reinterpret_cast<POINT*>(&needed), 2);
    for (HWND other = GetWindow(child, GW_HWNDFIRST); other && fits; other = GetWindow(other, GW_HWNDNEXT)) {
        wchar_t otherKind[64];
        RECT area;
        RECT overlap;
        if (other != child && IsWindowVisible(other) && GetClassNameW(other, otherKind, 64) &&
            std::wstring(otherKind) != L"Static" && GetWindowRect(other, &area) &&
            IntersectRect(&overlap, &area, &needed))
            fits = false;
    }
    std::string flat;
    for (const char c : Utf8(text))
        if (c != '\r')
            flat += c == '\n' ? std::string("\\n") : std::string(1, c);
    std::printf("%d %s %ldx%ld %ldx%ld %s\n", GetDlgCtrlID(child), fits ? "fits" : "cut", client.right, client.bottom,
                size.cx, size.cy, flat.c_str());
    return TRUE;
}

BOOL CALLBACK PrintWindow(HWND window, LPARAM title)
{
    std::wstring text = Text(window);
    while (!text.empty() && text.back() == L' ')
        text.pop_back();
    if (IsWindowVisible(window) && text == reinterpret_cast<const wchar_t*>(title))
        EnumChildWindows(window, PrintChild, 0);
    return TRUE;
}

} // namespace

int wmain(int argc, wchar_t* argv[])
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: text_fit TITLE\n");
        return 2;
    }
    EnumWindows(PrintWindow, reinterpret_cast<LPARAM>(argv[1]));
    return 0;
}
