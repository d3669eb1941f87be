// The simulated instrument on the far side of the fake WinMM, with the faults of a bad cable
// added on the way back: every message the window sends reaches the instrument on the fake's
// thread, and a shaper may add to, reorder or drop the replies before they go on the wire.
#pragma once

#include "SimulatedInstrument.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

class FaultPeer
{
public:
    // index counts the messages the peer has seen, from 0; replies are the instrument's answer.
    using Shaper =
        std::function<std::vector<sim::Bytes>(std::uint64_t index, std::vector<sim::Bytes>)>;

    explicit FaultPeer(sim::SimulatedInstrument& instrument);
    ~FaultPeer();
    FaultPeer(const FaultPeer&) = delete;
    FaultPeer& operator=(const FaultPeer&) = delete;

    // Becomes the fake's peer again, after a fakewinmm::reset.
    void attach();
    // Only while nothing is being sent (after fakewinmm::waitIdle).
    void setInstrument(sim::SimulatedInstrument& instrument);
    void setShaper(Shaper shaper);

    std::uint64_t messagesSeen();
    // How many replies with this reply byte the instrument sent.
    std::uint64_t repliesWith(std::uint8_t replyByte);
    // The instrument's last reply, as it left the instrument.
    sim::Bytes lastReply();

private:
    std::vector<sim::Bytes> answer(const std::uint8_t* data, std::size_t length);

    std::mutex mutex_;
    sim::SimulatedInstrument* instrument_;
    Shaper shaper_;
    std::uint64_t seen_ = 0;
    std::uint64_t replyCounts_[256] = {};
    sim::Bytes lastReply_;
};
