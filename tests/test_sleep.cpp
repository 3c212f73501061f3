// The pause never ends before its deadline, and what its owner gives it to do before
// the end runs inside it: once when the thread woke in time for it, never twice.
#include "window/Sleep.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono;

TEST(SleepUntil, NeverWakesBeforeTheDeadlineAndRunsItsLastStepInsideThePause)
{
    for (const auto length : {microseconds(-1000), microseconds(0), microseconds(300), microseconds(1500),
                              microseconds(20'000), microseconds(200'000)}) {
        SCOPED_TRACE(std::to_string(length.count()) + " us");
        std::vector<steady_clock::time_point> ran;
        const auto until = steady_clock::now() + length;
        SleepUntil(until, [&ran] { ran.push_back(steady_clock::now()); });
        const auto ended = steady_clock::now();
        EXPECT_GE(ended, until) << "ended " << duration_cast<nanoseconds>(until - ended).count() << " ns before its end";
        // A pause already over has no time for anything; the system may wake any other late.
        EXPECT_LE(ran.size(), length.count() > 0 ? 1u : 0u);
        for (const auto at : ran)
            EXPECT_LT(at, until) << "the last step ran " << duration_cast<microseconds>(at - until).count()
                                 << " us after the end";
        // Without a last step, the same pause.
        const auto alone = steady_clock::now() + length;
        SleepUntil(alone);
        const auto endedAlone = steady_clock::now();
        EXPECT_GE(endedAlone, alone) << "ended " << duration_cast<nanoseconds>(alone - endedAlone).count()
                                     << " ns before its end, with no last step";
    }
}

// Over a sleep that wakes at once when asked to, the pause has all its time left: it asks
// to wake before its end, and its last step runs exactly once.
TEST(SleepUntil, WokenInTimeRunsItsLastStepExactlyOnce)
{
    for (const auto length : {milliseconds(20), milliseconds(200)}) {
        SCOPED_TRACE(std::to_string(length.count()) + " ms");
        std::vector<steady_clock::time_point> asked, ran;
        const auto start = steady_clock::now();
        const auto until = start + length;
        SleepUntil(
            until, [&ran] { ran.push_back(steady_clock::now()); },
            [&asked](steady_clock::time_point wake) { asked.push_back(wake); });
        const auto ended = steady_clock::now();
        ASSERT_EQ(asked.size(), 1u);
        EXPECT_LT(asked[0], until) << "asked to wake " << duration_cast<microseconds>(until - asked[0]).count()
                                   << " us before its end";
        EXPECT_GT(asked[0], start) << "asked to wake before the pause began";
        EXPECT_GE(ended, until) << "ended " << duration_cast<nanoseconds>(until - ended).count() << " ns before its end";
        // Only a thread held off a CPU for all the pause's length would find its end passed,
        // and end late for it.
        if (ended - until < microseconds(5)) {
            EXPECT_EQ(ran.size(), 1u) << "the last step ran " << ran.size() << " times";
        } else {
            EXPECT_LE(ran.size(), 1u);
        }
        for (const auto at : ran)
            EXPECT_LT(at, until) << "the last step ran " << duration_cast<microseconds>(at - until).count()
                                 << " us after the end";
    }
}

} // namespace
