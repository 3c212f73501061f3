#include "Sleep.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

namespace {

// How early the thread wakes before the end of a pause. A core that has idled for
// 200 ms takes about 0.1 ms to come back; the rest of the way is a short busy wait.
constexpr auto kWakeMargin = std::chrono::microseconds(500);

void SleepTo(std::chrono::steady_clock::time_point until)
{
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // libstdc++'s steady_clock is CLOCK_MONOTONIC.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace

void SleepUntil(std::chrono::steady_clock::time_point until)
{
    // The default 50 us timer slack would add itself to every wake-up.
    static const bool tightened = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)tightened;

    SleepTo(until - kWakeMargin);
    while (std::chrono::steady_clock::now() < until) {
    }
}
