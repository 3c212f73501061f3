#include "window/Keyboard.h"

const AltGr SystemAltGr = AltGr::ControlAlt;

// Windows composes dead keys in its keyboard layout and hands the result on as a key
// press with its modifiers, which the field's own key rule sees: nothing to watch.
void WatchKeysBeforeInputMethod(void (*)(Qt::KeyboardModifiers)) {}
