#include "window/Keyboard.h"

const AltGr SystemAltGr = AltGr::ControlAlt;
