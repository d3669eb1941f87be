// The reply wait's clock in the program: the monotonic clock, and a precise single-shot timer of
// the thread's event loop, so a wait of a few milliseconds is not rounded to a coarse tick.
#pragma once

#include "ReplyClock.h"

#include <QElapsedTimer>
#include <QTimer>

class TimerReplyClock : public ReplyClock
{
public:
    TimerReplyClock();

    std::int64_t nowNs() const override { return origin_.nsecsElapsed(); }
    void arm(int ms) override { timer_.start(ms); }
    void disarm() override { timer_.stop(); }
    bool armed() const override { return timer_.isActive(); }

private:
    QElapsedTimer origin_;
    QTimer timer_;
};
