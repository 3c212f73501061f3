// The pauses of the send sequence: a plain sleep of the thread, to an absolute time.
//
//   SleepUntil(until)          sleeps until `until` on the monotonic clock
//   WarmBeforePauseEnds(warm)  `warm` runs once in every pause, shortly before its end
#pragma once

#include <chrono>
#include <functional>

// Sleeps until `until` on the monotonic clock. An absolute deadline keeps the pause
// from growing by whatever ran between taking the time and going to sleep.
void SleepUntil(std::chrono::steady_clock::time_point until);

// What follows a pause is a write, whose path (our code, the C library's, the driver's)
// has gone cold in 200 ms: a call that walks it once, without sending anything, lets the
// write start as soon as the pause ends. Any exception it raises is its own to handle.
void WarmBeforePauseEnds(std::function<void()> warm);
