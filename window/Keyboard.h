// How the keyboard reaches the program on this OS. Each OS side (window/posix/,
// window/win32/) defines it.
//
//   SystemAltGr  how AltGr comes: as a level switch of its own (X11, Wayland), or as Ctrl
//                and Alt held together (Windows)
#pragma once

enum class AltGr { OwnKey, ControlAlt };
extern const AltGr SystemAltGr;
