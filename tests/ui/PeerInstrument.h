// The simulated instrument on the far side of the fake WinMM: it answers every message the
// window sends, on the fake's thread. Replies can be held back from a chosen message on, so that
// a test can look at the window in the middle of a transfer, and preset writes can be made to
// fail, as by a device that does not keep what it was sent.
#pragma once

#include "SimulatedInstrument.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

class PeerInstrument
{
public:
    explicit PeerInstrument(const sim::SimulatedInstrument::Identity& identity = {});
    ~PeerInstrument();
    PeerInstrument(const PeerInstrument&) = delete;
    PeerInstrument& operator=(const PeerInstrument&) = delete;

    // Only while the fake is idle (after fakewinmm::waitIdle and before the next send).
    sim::SimulatedInstrument& instrument() { return instrument_; }

    // Replies to the message with this index (counted from 0 over all messages) and later ones
    // are kept instead of delivered.
    void holdFrom(std::uint64_t index);
    // Delivers what was kept and stops holding.
    void release();
    // Forgets what was kept (a device whose replies were lost) and stops holding.
    void dropHeld();
    // The next `times` writes of this program are acknowledged but not kept.
    void spoilWrites(int bank, int program, int times);

    std::uint64_t messagesSeen();
    std::uint64_t presetWritesSeen();

private:
    std::vector<sim::Bytes> answer(const std::uint8_t* data, std::size_t length);

    std::mutex mutex_;
    sim::SimulatedInstrument instrument_;
    std::uint64_t seen_ = 0;
    std::uint64_t presetWrites_ = 0;
    std::uint64_t holdFrom_ = UINT64_MAX;
    std::vector<sim::Bytes> held_;
    std::map<std::pair<int, int>, int> spoiled_;
};

// Runs the window and the fake until neither has anything left to do: every reply delivered,
// every event handled, nothing new sent.
void settle(PeerInstrument& peer);
