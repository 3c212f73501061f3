// How LinkSettings map onto a Win32 comm driver. Pure: no device is touched here.
//
//   LineDcb(settings, previous)  the DCB to apply over what GetCommState read back
//   LinkTimeouts()               reads return at once; a write may take 1000 ms plus 100 ms a character
//   kQueueSize                   driver queue sizes asked for at open, input and output alike
#pragma once

#include "link/LinkSettings.h"

#include <windows.h>

inline constexpr DWORD kQueueSize = 1024;

DCB LineDcb(const LinkSettings& settings, const DCB& previous);
COMMTIMEOUTS LinkTimeouts();
