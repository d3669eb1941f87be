/*
 * Replies are recorded as the instrument gave them, before the shaper changes them. Answers run on
 * the fake's thread while a test reads the counters from its own, so one mutex guards the shared
 * state.
 */
#include "FaultPeer.h"

#include "FakeWinmm.h"

namespace
{

// Counted from 0: in F0 00 11 22 02 00 00 00 00 43 00 F7 it picks 43.
constexpr std::size_t ReplyByteIndex = 9;

} // namespace

FaultPeer::FaultPeer(sim::SimulatedInstrument& instrument) : instrument_(&instrument)
{
    attach();
}

void FaultPeer::attach()
{
    fakewinmm::setPeer(
        [this](const std::uint8_t* data, std::size_t length) { return answer(data, length); });
}

FaultPeer::~FaultPeer()
{
    // The installed lambda holds this, so an answer still running must finish before the members
    // go.
    fakewinmm::setPeer(nullptr);
    fakewinmm::waitIdle();
}

void FaultPeer::setInstrument(sim::SimulatedInstrument& instrument)
{
    std::lock_guard<std::mutex> lock(mutex_);
    instrument_ = &instrument;
}

void FaultPeer::setShaper(Shaper shaper)
{
    std::lock_guard<std::mutex> lock(mutex_);
    shaper_ = std::move(shaper);
}

std::uint64_t FaultPeer::messagesSeen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

std::uint64_t FaultPeer::repliesWith(std::uint8_t replyByte)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return replyCounts_[replyByte];
}

sim::Bytes FaultPeer::lastReply()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastReply_;
}

std::vector<sim::Bytes> FaultPeer::answer(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t index = seen_++;
    std::vector<sim::Bytes> replies = instrument_->receive(data, length);
    // The instrument's own reply is the last one; noise it was asked for comes before it.
    if (!replies.empty()) {
        lastReply_ = replies.back();
        if (lastReply_.size() > ReplyByteIndex)
            ++replyCounts_[lastReply_[ReplyByteIndex]];
    }
    // Runs with mutex_ held: a shaper that calls messagesSeen or another locking method here would
    // deadlock.
    if (shaper_)
        return shaper_(index, std::move(replies));
    return replies;
}
