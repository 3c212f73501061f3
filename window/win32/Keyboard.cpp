#include "window/Keyboard.h"

#include <QKeyEvent>

#include <windows.h>

const AltGr SystemAltGr = AltGr::ControlAlt;

// Windows composes dead keys in its keyboard layout and hands the result on as a key
// press with its modifiers, which the field's own key rule sees: nothing to watch.
void WatchKeysBeforeInputMethod(void (*)(Qt::KeyboardModifiers)) {}

bool TextOfLayout(const QKeyEvent& event)
{
    // What Qt puts in when no character came: the key's unshifted one. No layout gives
    // that same character again with AltGr. A dead key (the high bit) gives Qt none.
    const QString text = event.text();
    const UINT own = MapVirtualKeyW(event.nativeVirtualKey(), MAPVK_VK_TO_CHAR);
    return text.size() != 1 || (own & 0x80000000) || text[0] != QChar(static_cast<char16_t>(own & 0xFFFF));
}
