// The pause never ends before its deadline, and what its owner gives it to do before
// the end runs inside it: once when the thread woke in time for it, never twice.
#include "window/Sleep.h"

#include <gtest/gtest.h>

#include <fstream>
#include <vector>

namespace {

using namespace std::chrono;

// How long this thread has waited, runnable, for a CPU: the kernel's own account.
nanoseconds WaitedForACpu()
{
    std::ifstream stat("/proc/thread-self/schedstat");
    long long onCpu = 0, waiting = 0;
    if (!(stat >> onCpu >> waiting))
        ADD_FAILURE() << "no account of this thread's waits in /proc/thread-self/schedstat";
    return nanoseconds(waiting);
}
// A pause wakes well ahead of its end: a thread held off a CPU for less than this in all
// woke in time for the last step.
constexpr auto kHeldOff = microseconds(50);

TEST(SleepUntil, NeverWakesBeforeTheDeadlineAndRunsItsLastStepInsideThePause)
{
    enum Step { None, AtMostOnce, Once };
    struct Case {
        microseconds length;
        Step step;
    };
    // A pause already over has no time for anything; one shorter than the early wake may
    // find its end already passed; a longer one wakes well ahead of its end.
    const Case cases[] = {
        {microseconds(-1000), None},      {microseconds(0), None},      {microseconds(300), AtMostOnce},
        {microseconds(1500), AtMostOnce}, {microseconds(20'000), Once}, {microseconds(200'000), Once},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.length.count()) + " us");
        std::vector<steady_clock::time_point> ran;
        const auto waitedBefore = WaitedForACpu();
        const auto until = steady_clock::now() + c.length;
        SleepUntil(until, [&ran] { ran.push_back(steady_clock::now()); });
        const auto waited = WaitedForACpu() - waitedBefore;
        const auto woke = steady_clock::now();
        EXPECT_GE(woke, until) << "woke " << duration_cast<nanoseconds>(until - woke).count() << " ns before the end";
        EXPECT_LE(ran.size(), c.step == None ? 0u : 1u);
        if (c.step == Once && waited < kHeldOff) {
            EXPECT_EQ(ran.size(), 1u) << "the last step ran " << ran.size() << " times, though the thread waited only "
                                      << duration_cast<microseconds>(waited).count() << " us for a CPU";
        }
        for (const auto at : ran)
            EXPECT_LT(at, until) << "the last step ran " << duration_cast<microseconds>(at - until).count()
                                 << " us after the end";
        // Without a last step, the same pause.
        const auto alone = steady_clock::now() + c.length;
        SleepUntil(alone);
        const auto wokeAlone = steady_clock::now();
        EXPECT_GE(wokeAlone, alone) << "woke " << duration_cast<nanoseconds>(alone - wokeAlone).count()
                                    << " ns before the end, with no last step";
    }
}

} // namespace
