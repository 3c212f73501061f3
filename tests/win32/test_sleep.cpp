// The Windows pause never ends before its deadline, however short or already past.
#include "window/Sleep.h"

#include <gtest/gtest.h>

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
