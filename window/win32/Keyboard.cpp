#include "window/Keyboard.h"

#include <QKeyEvent>

#include <windows.h>

const AltGr SystemAltGr = AltGr::ControlAlt;

bool TextOfLayout(const QKeyEvent& event)
{
    // What Qt puts in when no character came: the key's unshifted one. No layout gives
    // that same character again with AltGr. A dead key (the high bit) gives Qt none.
    const QString text = event.text();
    const UINT own = MapVirtualKeyW(event.nativeVirtualKey(), MAPVK_VK_TO_CHAR);
    return text.size() != 1 || (own & 0x80000000) || text[0] != QChar(static_cast<char16_t>(own & 0xFFFF));
}
