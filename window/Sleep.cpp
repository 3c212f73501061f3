#include "window/Sleep.h"
#include "window/SystemSleep.h"

namespace {

// How early the thread wakes before the end of a pause. A core that has idled for
// 200 ms takes about 0.1 ms to come back; the rest of the way is a short busy wait.
constexpr auto kWakeMargin = std::chrono::microseconds(500);

} // namespace

void SleepUntil(std::chrono::steady_clock::time_point until, const std::function<void()>& beforeEnd)
{
    SleepUntil(until, beforeEnd, SystemSleepUntil);
}

void SleepUntil(std::chrono::steady_clock::time_point until, const std::function<void()>& beforeEnd,
                const SystemSleep& systemSleep)
{
    systemSleep(until - kWakeMargin);
    if (beforeEnd && std::chrono::steady_clock::now() < until)
        beforeEnd();
    while (std::chrono::steady_clock::now() < until) {
    }
}
