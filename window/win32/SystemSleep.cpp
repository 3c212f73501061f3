#include "window/SystemSleep.h"
#include "window/win32/TimerCalls.h"

#include <mmsystem.h>

#ifndef CREATE_WAITABLE_TIMER_HIGH_RESOLUTION
#define CREATE_WAITABLE_TIMER_HIGH_RESOLUTION 0x00000002
#endif

HANDLE TimerCalls::CreateWaitableTimerExW(DWORD flags)
{
    return ::CreateWaitableTimerExW(nullptr, nullptr, flags, TIMER_ALL_ACCESS);
}
BOOL TimerCalls::SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due)
{
    return ::SetWaitableTimer(timer, due, 0, nullptr, nullptr, FALSE);
}
DWORD TimerCalls::WaitForSingleObject(HANDLE timer) { return ::WaitForSingleObject(timer, INFINITE); }
void TimerCalls::Sleep(DWORD milliseconds) { ::Sleep(milliseconds); }
UINT TimerCalls::timeBeginPeriod(UINT period) { return ::timeBeginPeriod(period); }
UINT TimerCalls::timeEndPeriod(UINT period) { return ::timeEndPeriod(period); }

TimerCalls& TimerCalls::System()
{
    static TimerCalls calls;
    return calls;
}

namespace {

struct Timer {
    HANDLE handle = nullptr;
    bool highResolution = false;
};

// A high-resolution timer wakes within about half a millisecond. Windows before 10
// (1803) refuses the flag; there a plain timer with a 1 ms system tick does nearly as well.
Timer MakeTimer(TimerCalls& calls)
{
    if (const HANDLE timer = calls.CreateWaitableTimerExW(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION))
        return {timer, true};
    return {calls.CreateWaitableTimerExW(0), false};
}

// The 1 ms tick costs the whole machine power: asked for each wait, given back after it.
class FineTick {
public:
    FineTick(TimerCalls& calls, bool needed)
        : calls_(calls),
          held_(needed && calls.timeBeginPeriod(1) == TIMERR_NOERROR)
    {
    }
    ~FineTick()
    {
        if (held_)
            calls_.timeEndPeriod(1);
    }
    FineTick(const FineTick&) = delete;
    FineTick& operator=(const FineTick&) = delete;

private:
    TimerCalls& calls_;
    bool held_;
};

} // namespace

void SleepOnTimers(TimerCalls& calls, std::chrono::steady_clock::time_point until)
{
    using namespace std::chrono;
    // One per thread: a timer armed by two threads at once would wake only one of them.
    thread_local const Timer timer = MakeTimer(calls);
    // The timer is armed with what is left, not with an absolute FILETIME: that one is
    // the wall clock, which can be set back or forward during a pause.
    for (;;) {
        const auto left = until - steady_clock::now();
        if (left <= steady_clock::duration::zero())
            return;
        const FineTick tick(calls, !timer.highResolution);
        // Negative: relative, in units of 100 ns, rounded up so the wait never ends early.
        const auto ticks = (duration_cast<nanoseconds>(left).count() + 99) / 100;
        LARGE_INTEGER due;
        due.QuadPart = -static_cast<LONGLONG>(ticks);
        if (!timer.handle || !calls.SetWaitableTimer(timer.handle, &due)) {
            calls.Sleep(static_cast<DWORD>(duration_cast<milliseconds>(left).count() + 1));
            continue;
        }
        calls.WaitForSingleObject(timer.handle);
    }
}

void SystemSleepUntil(std::chrono::steady_clock::time_point until) { SleepOnTimers(TimerCalls::System(), until); }
