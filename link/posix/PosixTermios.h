// How LinkSettings map onto a Linux line driver. Pure: no device is touched here.
//
//   LineTermios(settings, previous)  the termios2 to apply, or an errno for a setting POSIX lines lack
//   ModemLines(flow)                 the modem lines to raise and to lower after open and configuration
//   CharacterBits(settings)          bits per character on the wire (start, data, parity, stop)
//   ReportedSpeed(tio)               the output speed a driver reports in its termios2
//   LineCheck(asked, applied, pty)   0, or EINVAL when the driver kept another line than asked
//   IsPseudoTerminal(rdev)           whether a device number is a pseudo-terminal's
//
// Uses the kernel's termios2 (for BOTHER speeds), so include this instead of <termios.h>.
#pragma once

#include "link/LinkSettings.h"

#include <asm/termbits.h>
#include <sys/types.h>

struct TermiosResult {
    termios2 tio;
    int error; // 0, or EINVAL when the settings cannot be expressed
};

TermiosResult LineTermios(const LinkSettings& settings, const termios2& previous);

struct ModemLineChange {
    int raise; // TIOCM_* bits
    int lower;
};

ModemLineChange ModemLines(const TFlowControl& flow);

int CharacterBits(const LinkSettings& settings);

int ReportedSpeed(const termios2& tio);

// Data bits, parity (CMSPAR included), stop bits, CRTSCTS, IXON, IXOFF and the speed, as the
// driver reports them after applying. A pseudo-terminal has no line: it always keeps 8 data
// bits without parity, which mean nothing there, so only the rest is compared.
int LineCheck(const termios2& asked, const termios2& applied, bool pseudoTerminal);

bool IsPseudoTerminal(dev_t rdev);
