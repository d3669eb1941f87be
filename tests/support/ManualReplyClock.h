// A reply clock the test moves: time stands still until advance(), and a deadline reached on
// the way runs its handler then, in the test's thread, as the timer would have in the loop.
#pragma once

#include "ReplyClock.h"

#include <cstdint>

class ManualReplyClock : public ReplyClock
{
public:
    std::int64_t nowNs() const override { return nowNs_; }
    void arm(int ms) override;
    void disarm() override { armed_ = false; }
    bool armed() const override { return armed_; }

    // Moves time on by ms, running each deadline reached on the way at its own time; a handler
    // that arms again is run again if its new deadline falls within the step.
    void advance(double ms);
    // Moves time on to the armed deadline and runs it; false (time unchanged) when none is.
    bool expireNow();
    // How long from now until the armed deadline, in milliseconds; -1 when none is armed.
    double untilDeadlineMs() const;
    // The length of the last wait armed, in milliseconds.
    int lastArmedMs() const { return lastArmedMs_; }

private:
    std::int64_t nowNs_ = 0;
    std::int64_t deadlineNs_ = 0;
    bool armed_ = false;
    int lastArmedMs_ = -1;
};
