/*
 * Times the wait for an answer and signals when it runs out. expect() stamps a sent message and
 * arms the clock for waitFor(), which works from recent round trips and doubles per counted
 * silence; answered(), resolved() and lateReply() feed those measurements. Expiry only emits
 * silent(): the count grows when the caller confirms it with countSilence(), and the separate
 * stamp of the last answer decides givenUp().
 */
#include "ReplyWatch.h"

#include "TimerReplyClock.h"

#include <algorithm>

namespace
{
constexpr std::int64_t NsPerMs = 1000000;
}

ReplyWatch::ReplyWatch(QObject* parent) : ReplyWatch(std::make_unique<TimerReplyClock>(), parent) {}

ReplyWatch::ReplyWatch(std::unique_ptr<ReplyClock> clock, QObject* parent)
    : QObject(parent), clock_(std::move(clock))
{
    clock_->onExpiry([this] { emit silent(); });
}

ReplyWatch::~ReplyWatch()
{
    // The callback captures this, so it is taken out before the members go.
    clock_->onExpiry({});
}

void ReplyWatch::setTimeout(int ceilingMs)
{
    ceilingMs_ = ceilingMs;
}

int ReplyWatch::floorMs() const
{
    return std::min(ceilingMs_, std::max(SchedulingFloorMs, ceilingMs_ / FloorDivisor));
}

int ReplyWatch::waitFor(int wireBytes) const
{
    double waitMs = ceilingMs_;
    if (recentCount_ > 0) {
        double slowestMs = 0;
        double slowestPerByte = 0;
        for (std::size_t i = 0; i < recentCount_; ++i) {
            slowestMs = std::max(slowestMs, recent_[i].ms);
            slowestPerByte = std::max(slowestPerByte, recent_[i].msPerByte);
        }
        waitMs = std::max({static_cast<double>(floorMs()),
                           WaitMultiple * slowestPerByte * std::max(wireBytes, 1),
                           PauseMultiple * slowestMs});
    }
    // With a 3000 ms ceiling, a 400 ms wait after three silences goes 800, 1600, 3200 and is cut
    // to 3000.
    for (int i = 0; i < inARow_ && waitMs < ceilingMs_; ++i)
        waitMs *= BackoffFactor;
    return static_cast<int>(std::min<double>(waitMs, ceilingMs_));
}

void ReplyWatch::beginWork()
{
    lastAnswerNs_ = clock_->nowNs();
    lastAnswerValid_ = true;
}

void ReplyWatch::expect(int wireBytes)
{
    // The give-up clock runs from the first message after a stop, too.
    if (!lastAnswerValid_)
        beginWork();
    // What went before without an answer was given up on; its reply may still come.
    if (outstanding_.valid && !givenUpOn_.valid)
        givenUpOn_ = outstanding_;
    outstanding_ = {clock_->nowNs(), std::max(wireBytes, 1), true};
    clock_->arm(waitFor(outstanding_.wireBytes));
}

void ReplyWatch::answered()
{
    resolved();
    lastAnswerNs_ = clock_->nowNs();
    lastAnswerValid_ = true;
}

void ReplyWatch::resolved()
{
    // Measured first, since the reset below wipes the send time. lastAnswerNs_ is left alone, so
    // the give-up time keeps running.
    measure(outstanding_);
    outstanding_ = {};
    givenUpOn_ = {};
    inARow_ = 0;
    clock_->disarm();
}

void ReplyWatch::lateReply()
{
    // The long round trip counts too and can lengthen the next waits; the clock stays armed for
    // the outstanding message.
    measure(givenUpOn_);
    givenUpOn_ = {};
    inARow_ = 0;
}

void ReplyWatch::measure(const Sent& sent)
{
    if (!sent.valid)
        return;
    const double ms =
        static_cast<double>(clock_->nowNs() - sent.atNs) / static_cast<double>(NsPerMs);
    recent_[recentNext_] = {ms, ms / sent.wireBytes};
    recentNext_ = (recentNext_ + 1) % RecentRoundTrips;
    recentCount_ = std::min(recentCount_ + 1, RecentRoundTrips);
}

void ReplyWatch::stop()
{
    // The measured round trips outlive a stop; forgetRoundTrips() drops them.
    inARow_ = 0;
    lastAnswerValid_ = false;
    outstanding_ = {};
    givenUpOn_ = {};
    clock_->disarm();
}

void ReplyWatch::forgetRoundTrips()
{
    recentCount_ = 0;
    recentNext_ = 0;
}

bool ReplyWatch::givenUp() const
{
    const std::int64_t giveUpNs = std::int64_t{GiveUpCeilings} * ceilingMs_ * NsPerMs;
    return lastAnswerValid_ && clock_->nowNs() - lastAnswerNs_ >= giveUpNs;
}
