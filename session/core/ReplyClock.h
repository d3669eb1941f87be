// The time the reply wait reads and the single deadline it sets. The program runs on the
// system's monotonic clock and a toolkit timer; a test drives its own clock and runs no loop.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>

class ReplyClock
{
public:
    virtual ~ReplyClock() = default;

    // Monotonic, in nanoseconds from an origin of the clock's own.
    virtual std::int64_t nowNs() const = 0;
    // The expiry handler runs once, ms from now, unless the deadline is disarmed or armed again.
    virtual void arm(int ms) = 0;
    virtual void disarm() = 0;
    virtual bool armed() const = 0;

    void onExpiry(std::function<void()> handler) { expired_ = std::move(handler); }

protected:
    void expire()
    {
        if (expired_)
            expired_();
    }

private:
    std::function<void()> expired_;
};
