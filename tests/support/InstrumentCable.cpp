/*
 * Plays the instrument's side of the fake WinMM: attach() registers answer() as the peer, which
 * counts each message, loses it or passes it through receive() to the instrument, then shapes the
 * replies and either returns or holds them. Messages are answered on the fake's thread while the
 * test sets rules and reads counters from its own, so both sides take mutex_. Held replies leave
 * through release() or are forgotten by dropHeld(). settle() alternates between the fake and the
 * Qt event loop until no new message appears.
 */
#include "InstrumentCable.h"

#include "FakeWinmm.h"
#include "Wire.h"

#include <QCoreApplication>

#include <algorithm>

namespace
{

// A preset write carries its program, then its bank, where a payload starts.
constexpr std::size_t ProgramOffset = sim::wire::PayloadOffset;
constexpr std::size_t BankOffset = sim::wire::PayloadOffset + 1;

} // namespace

InstrumentCable::InstrumentCable(const sim::SimulatedInstrument::Identity& identity)
    : owned_(std::make_unique<sim::SimulatedInstrument>(identity)), instrument_(owned_.get())
{
    attach();
}

InstrumentCable::InstrumentCable(sim::SimulatedInstrument& instrument) : instrument_(&instrument)
{
    attach();
}

InstrumentCable::~InstrumentCable()
{
    // The peer holds a plain pointer to this cable, so it is taken away first; the wait then lets
    // an answer still under way finish before the members go.
    fakewinmm::setPeer(nullptr);
    fakewinmm::waitIdle();
}

void InstrumentCable::attach()
{
    fakewinmm::setPeer(
        [this](const std::uint8_t* data, std::size_t length) { return answer(data, length); });
}

void InstrumentCable::setInstrument(sim::SimulatedInstrument& instrument)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // The counters and rules carry on unchanged, and an instrument of the cable's own stays alive
    // in owned_.
    instrument_ = &instrument;
}

void InstrumentCable::setShaper(Shaper shaper)
{
    std::lock_guard<std::mutex> lock(mutex_);
    shaper_ = std::move(shaper);
}

InstrumentCable::Replies InstrumentCable::answer(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t index = seen_++;
    const bool identify =
        length > sim::wire::CommandOffset && data[sim::wire::CommandOffset] == sim::wire::Identify;
    // A work message takes the next number; an identify request only borrows the number the next
    // work message will get.
    const std::uint64_t workIndex = identify ? workSeen_ : workSeen_++;
    if (droppedRequests_.count(index) != 0 ||
        (!identify && droppedWorkRequests_.count(workIndex) != 0)) {
        // A lost message has already used up its index, but it reaches neither the shaper nor the
        // reply counters.
        ++requestsDropped_;
        instrument_->missedMessage();
        return {};
    }
    Replies replies = receive(data, length);
    // The instrument's own reply is the last one; noise it was asked for comes before it.
    if (!replies.empty()) {
        lastReply_ = replies.back();
        if (lastReply_.size() > sim::wire::CommandOffset)
            ++replyCounts_[lastReply_[sim::wire::CommandOffset]];
    }
    // Called with mutex_ held, so a shaper must not call the cable's locking methods. It runs for
    // empty replies too, and before holding, so held replies are already shaped.
    if (shaper_)
        replies = shaper_(index, std::move(replies));
    // An identify request is held once the work message it follows is.
    const bool workHeld = identify ? workIndex > holdFromWork_ : workIndex >= holdFromWork_;
    if (index < holdFrom_ && !workHeld)
        return replies;
    held_.insert(held_.end(), replies.begin(), replies.end());
    return {};
}

// Expects mutex_ to be held by answer(). Dropped messages never get here, so presetWrites_ leaves
// them out.
InstrumentCable::Replies InstrumentCable::receive(const std::uint8_t* data, std::size_t length)
{
    const bool write =
        length > BankOffset && data[sim::wire::CommandOffset] == sim::wire::WritePreset;
    if (!write)
        return instrument_->receive(data, length);
    ++presetWrites_;
    const int bank = data[BankOffset];
    const int program = data[ProgramOffset];
    auto spoil = spoiled_.find({bank, program});
    // The range check comes before preset() is asked for a slot with numbers taken straight from
    // the message.
    if (spoil == spoiled_.end() || spoil->second <= 0 || bank >= sim::SimulatedInstrument::Banks ||
        program >= sim::SimulatedInstrument::ProgramsPerBank)
        return instrument_->receive(data, length);
    --spoil->second;
    std::uint8_t* kept = instrument_->preset(bank, program);
    // The instrument handles the write as usual and replies to it; putting the old bytes back
    // afterwards makes the write acknowledged but not kept.
    const sim::Bytes before(kept, kept + sim::SimulatedInstrument::PresetBytes);
    Replies replies = instrument_->receive(data, length);
    std::copy(before.begin(), before.end(), kept);
    return replies;
}

void InstrumentCable::holdFrom(std::uint64_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    holdFrom_ = index;
}

void InstrumentCable::holdFromWork(std::uint64_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    holdFromWork_ = index;
}

std::uint64_t InstrumentCable::workMessagesSeen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return workSeen_;
}

void InstrumentCable::release()
{
    Replies held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdFrom_ = UINT64_MAX;
        holdFromWork_ = UINT64_MAX;
        held.swap(held_);
    }
    // Delivered outside the lock, in the order they were held, so that answer() can take mutex_
    // for messages sent meanwhile.
    for (const sim::Bytes& reply : held)
        fakewinmm::deliverSysEx(reply);
}

void InstrumentCable::dropHeld()
{
    std::lock_guard<std::mutex> lock(mutex_);
    holdFrom_ = UINT64_MAX;
    holdFromWork_ = UINT64_MAX;
    held_.clear();
}

void InstrumentCable::dropRequests(std::set<std::uint64_t> indexes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    droppedRequests_ = std::move(indexes);
}

void InstrumentCable::dropWorkRequests(std::set<std::uint64_t> indexes)
{
    std::lock_guard<std::mutex> lock(mutex_);
    droppedWorkRequests_ = std::move(indexes);
}

std::uint64_t InstrumentCable::requestsDropped()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requestsDropped_;
}

void InstrumentCable::spoilWrites(int bank, int program, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces a count still left over instead of adding to it.
    spoiled_[{bank, program}] = times;
}

std::uint64_t InstrumentCable::messagesSeen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

std::uint64_t InstrumentCable::presetWritesSeen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return presetWrites_;
}

std::uint64_t InstrumentCable::repliesWith(std::uint8_t replyByte)
{
    std::lock_guard<std::mutex> lock(mutex_);
    return replyCounts_[replyByte];
}

sim::Bytes InstrumentCable::lastReply()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return lastReply_;
}

namespace testsupport
{

void settle(InstrumentCable& cable)
{
    for (;;) {
        // Messages already on their way must be counted before the events run, or they would look
        // like new ones. The second wait does the same for what the event handlers send. There is
        // no time limit: a program that sends on every turn keeps this going.
        fakewinmm::waitIdle();
        const std::uint64_t before = cable.messagesSeen();
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        fakewinmm::waitIdle();
        // Replies come only in answer to messages; nothing new sent means nothing new to come.
        if (cable.messagesSeen() == before)
            return;
    }
}

} // namespace testsupport
