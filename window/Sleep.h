// The pauses of the send sequence: a plain sleep of the thread, to an absolute time.
#pragma once

#include <chrono>

// Sleeps until `until` on the monotonic clock. An absolute deadline keeps the pause
// from growing by whatever ran between taking the time and going to sleep.
void SleepUntil(std::chrono::steady_clock::time_point until);
