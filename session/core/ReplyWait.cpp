/*
 * Times round trips and turns the recent ones into the wait for the next message. expect() records
 * a send and arms the clock; answered(), resolved() and lateReply() pass the matching send to
 * measure(), which stores it in a ring and has summarize() refresh the figures waitFor() reads.
 * When the clock expires, only the handler runs: the caller counts the silence, and that count
 * lengthens the next wait.
 */
#include "ReplyWait.h"

#include <algorithm>

namespace
{
constexpr std::int64_t NsPerMs = 1000000;
}

ReplyWait::ReplyWait(std::unique_ptr<ReplyClock> clock) : clock_(std::move(clock))
{
    clock_->onExpiry([this] {
        if (silence_)
            silence_();
    });
}

ReplyWait::~ReplyWait()
{
    // The callback captures this, and silence_ is destroyed before clock_, so the clock has to let
    // go of it first.
    clock_->onExpiry({});
}

void ReplyWait::setTimeout(int ceilingMs)
{
    ceilingMs_ = ceilingMs;
}

int ReplyWait::floorMs() const
{
    // A ceiling of 1000 ms gives max(25, 10) = 25; a ceiling of 10 ms gives 10, so the floor never
    // exceeds the ceiling.
    return std::min(ceilingMs_, std::max(SchedulingFloorMs, ceilingMs_ / FloorDivisor));
}

int ReplyWait::waitFor(int wireBytes) const
{
    double waitMs = ceilingMs_;
    if (recentCount_ > 0)
        waitMs = std::max({static_cast<double>(floorMs()),
                           WaitMultiple * typicalMsPerByte_ * std::max(wireBytes, 1),
                           PauseMultiple * slowestMs_});
    // An estimate of 256 ms after two silences becomes 1024. Stopping at the ceiling bounds the
    // loop however long the silence lasts.
    for (int i = 0; i < inARow_ && waitMs < ceilingMs_; ++i)
        waitMs *= BackoffFactor;
    return static_cast<int>(std::min<double>(waitMs, ceilingMs_));
}

void ReplyWait::beginWork()
{
    lastAnswerNs_ = clock_->nowNs();
    lastAnswerValid_ = true;
}

void ReplyWait::expect(int wireBytes)
{
    // The give-up clock runs from the first message after a stop, too.
    if (!lastAnswerValid_)
        beginWork();
    // What went before without an answer was given up on; its reply may still come.
    if (outstanding_.valid && !givenUpOn_.valid)
        givenUpOn_ = outstanding_;
    // At least one byte, because measure() divides by it.
    outstanding_ = {clock_->nowNs(), std::max(wireBytes, 1), true};
    clock_->arm(waitFor(outstanding_.wireBytes));
}

void ReplyWait::answered()
{
    resolved();
    lastAnswerNs_ = clock_->nowNs();
    lastAnswerValid_ = true;
}

void ReplyWait::resolved()
{
    measure(outstanding_);
    outstanding_ = {};
    givenUpOn_ = {};
    inARow_ = 0;
    clock_->disarm();
}

void ReplyWait::lateReply()
{
    measure(givenUpOn_);
    givenUpOn_ = {};
    // The identify reply comes after this one: its round trip is this one's, not its own.
    outstanding_.valid = false;
    // The deadline stays armed, as the identify reply is still due.
    inARow_ = 0;
}

void ReplyWait::measure(const Sent& sent)
{
    if (!sent.valid)
        return;
    const double ms =
        static_cast<double>(clock_->nowNs() - sent.atNs) / static_cast<double>(NsPerMs);
    recent_[recentNext_] = {ms, ms / sent.wireBytes};
    recentNext_ = (recentNext_ + 1) % RecentRoundTrips;
    recentCount_ = std::min(recentCount_ + 1, RecentRoundTrips);
    summarize();
}

void ReplyWait::summarize()
{
    std::array<double, RecentRoundTrips> perByte{};
    slowestMs_ = 0;
    for (std::size_t i = 0; i < recentCount_; ++i) {
        perByte[i] = recent_[i].msPerByte;
        slowestMs_ = std::max(slowestMs_, recent_[i].ms);
    }
    const auto end = perByte.begin() + static_cast<std::ptrdiff_t>(recentCount_);
    const auto middle = perByte.begin() + static_cast<std::ptrdiff_t>(recentCount_ / 2);
    // Reorders the copy, so recent_ keeps its age order. With four values the middle is index 2,
    // the upper of the two central ones.
    std::nth_element(perByte.begin(), middle, end);
    typicalMsPerByte_ = *middle;
}

void ReplyWait::stop()
{
    inARow_ = 0;
    lastAnswerValid_ = false;
    outstanding_ = {};
    givenUpOn_ = {};
    clock_->disarm();
}

void ReplyWait::forgetRoundTrips()
{
    recentCount_ = 0;
    recentNext_ = 0;
    typicalMsPerByte_ = 0;
    slowestMs_ = 0;
}

bool ReplyWait::givenUp() const
{
    // Widened before multiplying: 5 * 3000 * 1000000 does not fit in 32 bits.
    const std::int64_t giveUpNs = std::int64_t{GiveUpCeilings} * ceilingMs_ * NsPerMs;
    return lastAnswerValid_ && clock_->nowNs() - lastAnswerNs_ >= giveUpNs;
}
