// The simulated instrument on the far side of the fake WinMM: every message the program sends
// reaches the instrument on the fake's thread, and its replies go back to the open input port as
// from a real device. On the way back a test may shape them as a bad cable or a slow device
// would: hold them, drop them, add to them or reorder them. On the way there a message can be
// lost, so the instrument never sees it; and preset writes can be spoiled, as by a device that
// does not keep what it was sent.
//
// It drives the fake: a program that uses it links kelvane::fakewinmm.
#pragma once

#include "SimulatedInstrument.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

class InstrumentCable
{
public:
    using Replies = std::vector<sim::Bytes>;
    // index counts the messages the cable has carried, from 0; replies are the instrument's
    // answer. What the shaper returns goes on the wire.
    using Shaper = std::function<Replies(std::uint64_t index, Replies replies)>;

    // An instrument of the cable's own.
    explicit InstrumentCable(const sim::SimulatedInstrument::Identity& identity = {});
    // The test's instrument, which must outlive the cable.
    explicit InstrumentCable(sim::SimulatedInstrument& instrument);
    ~InstrumentCable();
    InstrumentCable(const InstrumentCable&) = delete;
    InstrumentCable& operator=(const InstrumentCable&) = delete;

    // Becomes the fake's peer again, after a fakewinmm::reset.
    void attach();
    // Only while nothing is being sent (after fakewinmm::waitIdle).
    void setInstrument(sim::SimulatedInstrument& instrument);
    // Only while nothing is being sent, as setInstrument.
    sim::SimulatedInstrument& instrument() { return *instrument_; }
    // Runs f with the instrument while no message is being answered; returns what f returns.
    template <typename F> auto inspect(F f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(*instrument_);
    }

    void setShaper(Shaper shaper);
    // Replies to the message with this index and later ones are kept instead of delivered.
    void holdFrom(std::uint64_t index);
    // The same, counting only the work's messages (firmware and preset), from 0: the identify
    // requests between them come where the updater's fences put them.
    void holdFromWork(std::uint64_t index);
    // Delivers what was kept and stops holding.
    void release();
    // Forgets what was kept (a device whose replies were lost) and stops holding.
    void dropHeld();
    // The messages with these indexes are lost on their way: the instrument never sees them, so
    // nothing answers them (its checks are told, so a block may start again). They still count
    // as carried.
    void dropRequests(std::set<std::uint64_t> indexes);
    // The same, counting only the work's messages, as holdFromWork.
    void dropWorkRequests(std::set<std::uint64_t> indexes);
    std::uint64_t requestsDropped();
    // The next `times` writes of this program are acknowledged but not kept.
    void spoilWrites(int bank, int program, int times);

    std::uint64_t messagesSeen();
    // The messages carried that were not identify requests.
    std::uint64_t workMessagesSeen();
    std::uint64_t presetWritesSeen();
    // How many replies with this reply byte the instrument sent, before any shaping.
    std::uint64_t repliesWith(std::uint8_t replyByte);
    // The instrument's last reply, as it left the instrument.
    sim::Bytes lastReply();

private:
    Replies answer(const std::uint8_t* data, std::size_t length);
    Replies receive(const std::uint8_t* data, std::size_t length);

    std::unique_ptr<sim::SimulatedInstrument> owned_;
    sim::SimulatedInstrument* instrument_;
    std::mutex mutex_;
    Shaper shaper_;
    std::uint64_t seen_ = 0;
    std::uint64_t presetWrites_ = 0;
    std::uint64_t holdFrom_ = UINT64_MAX;
    std::uint64_t workSeen_ = 0;
    std::uint64_t holdFromWork_ = UINT64_MAX;
    Replies held_;
    std::set<std::uint64_t> droppedRequests_;
    std::set<std::uint64_t> droppedWorkRequests_;
    std::uint64_t requestsDropped_ = 0;
    std::map<std::pair<int, int>, int> spoiled_;
    std::uint64_t replyCounts_[256] = {};
    sim::Bytes lastReply_;
};

namespace testsupport
{

// Runs the window and the fake until neither has anything left to do: every reply delivered,
// every event handled, nothing new sent.
void settle(InstrumentCable& cable);

} // namespace testsupport
