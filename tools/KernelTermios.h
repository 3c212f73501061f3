// The kernel's termios with speeds as numbers (for BOTHER), and the ioctls that read and set
// it. Include this instead of <termios.h>.
//
//   KernelTermios             termios2 where the architecture has one, powerpc's termios there
//   kGetTermios, kSetTermios  TCGETS2 and TCSETS2, or TCGETS and TCSETS on powerpc
#pragma once

#include <asm/ioctls.h>
#include <asm/termbits.h>

// powerpc's struct termios carried both speeds from the start, so it never got termios2.
#ifdef TCGETS2
using KernelTermios = termios2;
inline constexpr unsigned long kGetTermios = TCGETS2;
inline constexpr unsigned long kSetTermios = TCSETS2;
#else
using KernelTermios = struct termios;
inline constexpr unsigned long kGetTermios = TCGETS;
inline constexpr unsigned long kSetTermios = TCSETS;
#endif
