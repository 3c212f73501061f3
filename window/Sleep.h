// The pauses of the send sequence: a plain sleep of the thread, to an absolute time.
//
//   SleepUntil(until, beforeEnd)  sleeps until `until` on the monotonic clock; `beforeEnd`,
//                                 when given, runs once shortly before the end
//   SleepUntil(until, beforeEnd, systemSleep)
//                                 the same over another sleep than the system's (tests)
#pragma once

#include <chrono>
#include <functional>

// Sleeps until `until` on the monotonic clock. An absolute deadline keeps the pause
// from growing by whatever ran between taking the time and going to sleep.
// `beforeEnd` is the pause's owner's last step before the end (the send sequence warms
// the write that follows); it runs only when the thread woke in time for it, and any
// exception it raises is its own to handle.
void SleepUntil(std::chrono::steady_clock::time_point until, const std::function<void()>& beforeEnd = {});

// The system's sleep wakes when it will, late on a busy machine: a test that must know
// whether the pause woke in time gives it one that does.
using SystemSleep = std::function<void(std::chrono::steady_clock::time_point wake)>;
void SleepUntil(std::chrono::steady_clock::time_point until, const std::function<void()>& beforeEnd,
                const SystemSleep& systemSleep);
