// The Windows pause never ends before its deadline, however short or already past, and
// gives back the finer system tick it asked for.
#include "window/Sleep.h"
#include "window/win32/TimerCalls.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

TEST(SleepUntil, NeverWakesBeforeTheDeadline)
{
    using namespace std::chrono;
    for (const auto length : {microseconds(-1000), microseconds(0), microseconds(300), microseconds(1500),
                              microseconds(20'000), microseconds(200'000)}) {
        const auto until = steady_clock::now() + length;
        SleepUntil(until);
        EXPECT_GE(steady_clock::now(), until) << length.count() << " us";
    }
}

} // namespace

namespace {

// A Windows whose timers may lack the high-resolution mode; the rest is the real thing.
struct CountingTimers : TimerCalls {
    bool highResolution = true;
    int begun = 0, ended = 0, heldAtWait = 0;

    HANDLE CreateWaitableTimerExW(DWORD flags) override
    {
        if (flags != 0 && !highResolution) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return nullptr;
        }
        return TimerCalls::CreateWaitableTimerExW(flags);
    }
    DWORD WaitForSingleObject(HANDLE timer) override
    {
        heldAtWait += begun - ended;
        return TimerCalls::WaitForSingleObject(timer);
    }
    UINT timeBeginPeriod(UINT period) override
    {
        EXPECT_EQ(period, 1u);
        ++begun;
        return TimerCalls::timeBeginPeriod(period);
    }
    UINT timeEndPeriod(UINT period) override
    {
        EXPECT_EQ(period, 1u);
        ++ended;
        return TimerCalls::timeEndPeriod(period);
    }
};

TEST(SleepOnTimers, TheOneMillisecondTickIsHeldOnlyDuringEachWaitAndOnlyWithoutHighResolution)
{
    using namespace std::chrono;
    for (const bool highResolution : {true, false}) {
        SCOPED_TRACE(highResolution ? "high-resolution timer" : "plain timer");
        CountingTimers calls;
        calls.highResolution = highResolution;
        // A thread of its own: each thread makes its timer on its first pause.
        std::thread([&] {
            for (int i = 0; i < 3; ++i) {
                const auto until = steady_clock::now() + milliseconds(5);
                SleepOnTimers(calls, until);
                EXPECT_GE(steady_clock::now(), until);
            }
        }).join();
        EXPECT_EQ(calls.begun, calls.ended);
        if (highResolution) {
            EXPECT_EQ(calls.begun, 0);
        } else {
            EXPECT_GE(calls.begun, 3);
            EXPECT_EQ(calls.heldAtWait, calls.begun); // every wait ran on the fine tick
        }
    }
}

} // namespace
