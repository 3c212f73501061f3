#include "window/SystemSleep.h"

#include <cerrno>
#include <ctime>
#include <sys/prctl.h>

void SystemSleepUntil(std::chrono::steady_clock::time_point until)
{
    // The default 50 us timer slack would add itself to every wake-up.
    static const bool tightened = prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL) == 0;
    (void)tightened;

    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(until.time_since_epoch()).count();
    timespec at{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    // libstdc++'s steady_clock is CLOCK_MONOTONIC.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}
