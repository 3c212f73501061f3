// The operating system's own sleep of the thread, to an absolute time on the monotonic
// clock. It may wake late, never early. Each OS side (window/posix/, window/win32/)
// defines it; SleepUntil ends the pause with a short spin after it.
#pragma once

#include <chrono>

void SystemSleepUntil(std::chrono::steady_clock::time_point until);
