// AltGr into a field as Windows gives it, with the program's own setting for Windows and
// the system's keyboard layout (the X server's French map, which Wine's keyboard functions
// follow): AltGr is Ctrl and Alt held, then the key's WM_KEYDOWN and, where the layout has
// a character there, its WM_CHAR. Wine's X11 driver gives no character for Ctrl and Alt
// at all, so the messages are posted here as Windows sends them, the layout asked which
// key and modifiers type each character. A key with no AltGr character brings no WM_CHAR,
// and must type nothing.
// Run under Wine beside the installed program's DLLs, on an X display; prints each case
// and exits with 1 when one fails.
#include "tests/windows/end_whole.h"
#include "window/Edit.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QThread>

#include <windows.h>

#include <cstdio>

namespace {

struct Press {
    UINT key;
    bool ctrlAlt;
    wchar_t character; // what WM_CHAR brings, none where 0
};

void Deliver(HWND window, const Press& press)
{
    BYTE state[256] = {};
    if (press.ctrlAlt) {
        // AltGr is the right Alt, which Windows sends with a left Ctrl.
        state[VK_CONTROL] = state[VK_LCONTROL] = state[VK_MENU] = state[VK_RMENU] = 0x80;
    }
    SetKeyboardState(state);
    const LPARAM param = 1 | (static_cast<LPARAM>(MapVirtualKeyW(press.key, MAPVK_VK_TO_VSC)) << 16);
    PostMessageW(window, WM_KEYDOWN, press.key, param);
    if (press.character)
        PostMessageW(window, WM_CHAR, press.character, param);
    QElapsedTimer waited;
    waited.start();
    MSG pending;
    while (PeekMessageW(&pending, window, 0, 0, PM_NOREMOVE) && waited.elapsed() < 5000)
        QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    const BYTE up[256] = {};
    SetKeyboardState(const_cast<BYTE*>(up));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication app(argc, argv);
    const HKL layout = GetKeyboardLayout(0);
    std::printf("  AltGr: the system's keyboard layout %08lx\n",
                static_cast<unsigned long>(reinterpret_cast<quintptr>(layout) & 0xFFFFFFFF));
    TEdit field(QString("12"));
    field.show();
    field.activateWindow();
    field.setFocus();
    QElapsedTimer shown;
    shown.start();
    while (!(field.isActiveWindow() && field.hasFocus()) && shown.elapsed() < 60000) {
        QCoreApplication::processEvents();
        QThread::msleep(10);
    }
    const HWND window = reinterpret_cast<HWND>(field.window()->winId());

    int failures = 0;
    // What AltGr types on a French keyboard, the key and modifiers as the layout has them.
    for (const wchar_t character : {L'@', L'#', L'{'}) {
        const SHORT scan = VkKeyScanExW(character, layout);
        const bool altGr = scan != -1 && ((scan >> 8) & 6) == 6;
        field.setText("12");
        if (altGr)
            Deliver(window, {static_cast<UINT>(scan & 0xFF), true, character});
        const bool ok = altGr && field.text() == QString("12") + QChar(character);
        std::printf("  AltGr: U+%04X, key %02x with Ctrl+Alt in the layout: %s; the field holds %s: %s\n",
                    static_cast<unsigned>(character), scan & 0xFF, altGr ? "yes" : "NO", qPrintable(field.text()),
                    ok ? "yes" : "NO");
        failures += ok ? 0 : 1;
    }
    // Ctrl+Alt with a key that has no AltGr character on this layout: no WM_CHAR.
    for (const UINT key : {UINT('Q'), UINT('1')}) {
        field.setText("12");
        Deliver(window, {key, true, 0});
        const bool ok = field.text() == "12";
        std::printf("  AltGr: Ctrl+Alt and key %02x, no character: the field holds %s: %s\n", key,
                    qPrintable(field.text()), ok ? "yes" : "NO");
        failures += ok ? 0 : 1;
    }
    return EndWhole(failures ? 1 : 0);
}
