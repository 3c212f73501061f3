// How the keyboard reaches the program on this OS. Each OS side (window/posix/,
// window/win32/) defines these.
//
//   SystemAltGr                         how AltGr comes: as a level switch of its own (X11,
//                                       Wayland), or as Ctrl and Alt held together (Windows)
//   WatchKeysBeforeInputMethod(coming)  from now on, coming(modifiers) runs before the input
//                                       method sees each key press, where the OS lets a
//                                       program look that far (X11)
//   TextOfLayout(event)                 whether a key press's text is what the keyboard
//                                       layout gave, not one Qt made up for it: Windows gives
//                                       a key no character where its layout has none for the
//                                       modifiers held (Ctrl+Alt+Q on most), and Qt then
//                                       takes the key's own unshifted character
//
// A key that ends a dead-key or Compose sequence never reaches a widget as a key press:
// the input method takes it and hands on only the composed text.
#pragma once

#include <Qt>

class QKeyEvent;

enum class AltGr { OwnKey, ControlAlt };
extern const AltGr SystemAltGr;

void WatchKeysBeforeInputMethod(void (*coming)(Qt::KeyboardModifiers modifiers));
bool TextOfLayout(const QKeyEvent& event);
