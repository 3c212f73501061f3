// How LinkSettings map onto a Linux line driver. Pure: no device is touched here.
//
//   KernelTermios                    the kernel's termios with speeds as numbers, and its ioctls
//   LineTermios(settings, previous)  the termios to apply, or an errno for a setting POSIX lines lack
//   ModemLines(flow)                 the modem lines to raise and to lower after open and configuration
//   CharacterBits(settings)          bits per character on the wire (start, data, parity, stop)
//   ReportedSpeed(tio)               the output speed a driver reports in its termios
//   LineCheck(asked, applied, pty)   0, or EINVAL when the driver kept another line than asked
//   IsPseudoTerminal(rdev)           whether a device number is a pseudo-terminal's
//
// Uses the kernel's termios (for BOTHER speeds), so include this instead of <termios.h>.
#pragma once

#include "link/LinkSettings.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <sys/types.h>

// Most architectures added termios2 beside the old struct for speeds given as numbers, with
// TCGETS2 and TCSETS2 to reach it. powerpc's own struct termios carried those speeds from the
// start, so it has neither, and the plain TCGETS and TCSETS do the same there.
#ifdef TCGETS2
using KernelTermios = termios2;
inline constexpr unsigned long kGetTermios = TCGETS2;
inline constexpr unsigned long kSetTermios = TCSETS2;
#else
using KernelTermios = struct termios;
inline constexpr unsigned long kGetTermios = TCGETS;
inline constexpr unsigned long kSetTermios = TCSETS;
#endif

struct TermiosResult {
    KernelTermios tio;
    int error; // 0, or EINVAL when the settings cannot be expressed
};

TermiosResult LineTermios(const LinkSettings& settings, const KernelTermios& previous);

struct ModemLineChange {
    int raise; // TIOCM_* bits
    int lower;
};

ModemLineChange ModemLines(const TFlowControl& flow);

int CharacterBits(const LinkSettings& settings);

int ReportedSpeed(const KernelTermios& tio);

// Data bits, parity (CMSPAR included), stop bits, CRTSCTS, IXON, IXOFF and the speed, as the
// driver reports them after applying. A pseudo-terminal has no line: it always keeps 8 data
// bits without parity, which mean nothing there, so only the rest is compared.
int LineCheck(const KernelTermios& asked, const KernelTermios& applied, bool pseudoTerminal);

bool IsPseudoTerminal(dev_t rdev);
