/*
 * Keeps time as a nanosecond count that only the test moves; arming stores a deadline relative to
 * it.
 */
#include "ManualReplyClock.h"

#include <cmath>

namespace
{
constexpr double NsPerMs = 1e6;
}

void ManualReplyClock::arm(int ms)
{
    armed_ = true;
    lastArmedMs_ = ms;
    deadlineNs_ = nowNs_ + std::int64_t{ms} * std::int64_t{1000000};
}

void ManualReplyClock::advance(double ms)
{
    const std::int64_t target = nowNs_ + std::llround(ms * NsPerMs);
    // If 5 ms is armed and the handler re-arms 5 ms, advance(12) expires at 5 and 10, leaving 3
    // ms.
    while (armed_ && deadlineNs_ <= target) {
        nowNs_ = deadlineNs_;
        // Cleared before the handler, so a deadline it arms survives.
        armed_ = false;
        expire();
    }
    nowNs_ = target;
}

bool ManualReplyClock::expireNow()
{
    if (!armed_)
        return false;
    nowNs_ = deadlineNs_;
    armed_ = false;
    expire();
    return true;
}

double ManualReplyClock::untilDeadlineMs() const
{
    return armed_ ? static_cast<double>(deadlineNs_ - nowNs_) / NsPerMs : -1.0;
}
