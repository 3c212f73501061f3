// How the keyboard reaches the program on this OS. Each OS side (window/posix/,
// window/win32/) defines these.
//
//   SystemAltGr         how AltGr comes: as a level switch of its own (X11, Wayland), or as
//                       Ctrl and Alt held together (Windows)
//   TextOfLayout(event) whether a key press's text is what the keyboard layout gave, not one
//                       Qt made up for it: Windows gives a key no character where its layout
//                       has none for the modifiers held (Ctrl+Alt+Q on most), and Qt then
//                       takes the key's own unshifted character
#pragma once

class QKeyEvent;

enum class AltGr { OwnKey, ControlAlt };
extern const AltGr SystemAltGr;

bool TextOfLayout(const QKeyEvent& event);
