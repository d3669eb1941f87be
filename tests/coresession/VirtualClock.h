// A reply clock for tests that run the session's rules in their own thread, Qt or none.
#pragma once

#include "ReplyClock.h"

#include <cstdint>
#include <memory>

// Time stands still until the test sets it; the deadline runs only when the test says so.
class VirtualClock : public ReplyClock
{
public:
    // A clock for a reply wait to own, and where it is.
    static std::unique_ptr<ReplyClock> made(VirtualClock*& clock)
    {
        auto clockMade = std::make_unique<VirtualClock>();
        clock = clockMade.get();
        return clockMade;
    }

    std::int64_t nowNs() const override { return nowNs_; }
    void arm(int ms) override
    {
        deadlineNs_ = nowNs_ + std::int64_t{ms} * 1000000;
        armed_ = true;
    }
    void disarm() override { armed_ = false; }
    bool armed() const override { return armed_; }

    std::int64_t deadlineNs() const { return deadlineNs_; }
    void setNow(std::int64_t ns) { nowNs_ = ns; }
    // Moves time to the deadline and runs its handler.
    void expireNow()
    {
        nowNs_ = deadlineNs_;
        armed_ = false;
        expire();
    }

private:
    std::int64_t nowNs_ = 0;
    std::int64_t deadlineNs_ = 0;
    bool armed_ = false;
};
