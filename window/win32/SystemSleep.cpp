#include "window/SystemSleep.h"

#include <windows.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

namespace {

// A high-resolution timer wakes within about half a millisecond. Windows before 10
// (1803) refuses the flag; there a plain timer with a 1 ms system tick does nearly as well.
HANDLE MakeTimer()
{
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, TIMER_ALL_ACCESS);
    if (timer)
        return timer;
    timeBeginPeriod(1);
    return CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
}

} // namespace

void SystemSleepUntil(std::chrono::steady_clock::time_point until)
{
    using namespace std::chrono;
    // One per thread: a timer armed by two threads at once would wake only one of them.
    thread_local const HANDLE timer = MakeTimer();
    // The timer is armed with what is left, not with an absolute FILETIME: that one is
    // the wall clock, which can be set back or forward during a pause.
    for (;;) {
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return;
        // Negative: relative, in units of 100 ns, rounded up so the wait never ends early.
        const auto ticks = (duration_cast<nanoseconds>(left).count() + 99) / 100;
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(ticks);
        if (!timer || !SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE)) {
            Sleep(static_cast<DWORD>(duration_cast<milliseconds>(left).count() + 1));
            continue;
        }
        WaitForSingleObject(timer, INFINITE);
    }
}
