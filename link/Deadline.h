// One monotonic deadline type for every wait of the link.
#pragma once

#include <chrono>

class Deadline {
public:
    using Clock = std::chrono::steady_clock;

    explicit Deadline(Clock::duration length) : end_(Clock::now() + length) {}

    Clock::duration Remaining() const
    {
        const auto left = end_ - Clock::now();
        return left > Clock::duration::zero() ? left : Clock::duration::zero();
    }
    bool Expired() const { return Clock::now() >= end_; }
    // Whole milliseconds for poll(), rounded up so a wait never ends before the deadline.
    int RemainingMs() const
    {
        const auto us = std::chrono::duration_cast<std::chrono::microseconds>(Remaining()).count();
        return static_cast<int>((us + 999) / 1000);
    }

private:
    Clock::time_point end_;
};
