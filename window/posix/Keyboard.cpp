#include "window/Keyboard.h"

// In xkb AltGr is a level or group switch of its own, which Qt never reports as Alt.
const AltGr SystemAltGr = AltGr::OwnKey;

// X11 and Wayland hand on the keymap's own text.
bool TextOfLayout(const QKeyEvent&) { return true; }
