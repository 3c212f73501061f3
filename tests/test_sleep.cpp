// The pause never ends before its deadline, and its warm-up runs at most once, inside it.
#include "window/Sleep.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace std::chrono;

TEST(SleepUntil, NeverWakesBeforeTheDeadlineAndWarmsUpInsideThePause)
{
    std::vector<steady_clock::time_point> warmed;
    WarmBeforePauseEnds([&warmed] { warmed.push_back(steady_clock::now()); });
    for (const auto length : {microseconds(-1000), microseconds(0), microseconds(300), microseconds(1500),
                              microseconds(20'000), microseconds(200'000)}) {
        warmed.clear();
        const auto until = steady_clock::now() + length;
        SleepUntil(until);
        EXPECT_GE(steady_clock::now(), until) << length.count() << " us";
        // A pause already over has no time to warm anything up.
        EXPECT_LE(warmed.size(), length.count() > 0 ? 1u : 0u) << length.count() << " us";
        for (const auto at : warmed)
            EXPECT_LT(at, until) << length.count() << " us";
    }
    WarmBeforePauseEnds({});
}

} // namespace
