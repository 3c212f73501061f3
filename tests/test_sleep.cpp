// The pause never ends before its deadline, and what its owner gives it to do before
// the end runs at most once, inside it.
#include "window/Sleep.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono;

TEST(SleepUntil, NeverWakesBeforeTheDeadlineAndRunsItsLastStepInsideThePause)
{
    for (const auto length : {microseconds(-1000), microseconds(0), microseconds(300), microseconds(1500),
                              microseconds(20'000), microseconds(200'000)}) {
        std::vector<steady_clock::time_point> ran;
        const auto until = steady_clock::now() + length;
        SleepUntil(until, [&ran] { ran.push_back(steady_clock::now()); });
        EXPECT_GE(steady_clock::now(), until) << length.count() << " us";
        // A pause already over has no time for anything.
        EXPECT_LE(ran.size(), length.count() > 0 ? 1u : 0u) << length.count() << " us";
        for (const auto at : ran)
            EXPECT_LT(at, until) << length.count() << " us";
        // Without a last step, the same pause.
        const auto alone = steady_clock::now() + length;
        SleepUntil(alone);
        EXPECT_GE(steady_clock::now(), alone) << length.count() << " us";
    }
}

} // namespace
