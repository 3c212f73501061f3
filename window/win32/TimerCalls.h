// The Windows calls behind the pauses, as a seam: tests stand in for a Windows whose
// timers have no high-resolution mode, which Wine cannot show.
//
//   TimerCalls          the calls SleepOnTimers makes, each as the Win32 function of that name
//   SleepOnTimers(c, t) sleeps until t on a waitable timer; on a Windows without
//                       high-resolution timers the system tick is set to 1 ms for each
//                       wait and given back after it (timeBeginPeriod and timeEndPeriod paired)
#pragma once

#include <chrono>
#include <windows.h>

struct TimerCalls {
    virtual ~TimerCalls() = default;
    virtual HANDLE CreateWaitableTimerExW(DWORD flags);
    virtual BOOL SetWaitableTimer(HANDLE timer, const LARGE_INTEGER* due);
    virtual DWORD WaitForSingleObject(HANDLE timer);
    virtual void Sleep(DWORD milliseconds);
    virtual UINT timeBeginPeriod(UINT period);
    virtual UINT timeEndPeriod(UINT period);

    static TimerCalls& System();
};

void SleepOnTimers(TimerCalls& calls, std::chrono::steady_clock::time_point until);
