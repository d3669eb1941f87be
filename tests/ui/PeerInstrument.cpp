/*
 * Passes each message the fake hands over to a simulated instrument and returns the replies, or
 * keeps them until a test lets them go. The constructor registers answer as the fake's peer;
 * release later delivers the kept replies itself, in the order they were made. One mutex covers
 * the counters, the kept replies and the spoil table, because tests change them while the fake's
 * thread may be in answer.
 */
#include "PeerInstrument.h"

#include "FakeWinmm.h"
#include "Settle.h"

#include <QCoreApplication>

#include <algorithm>

namespace
{

// Where a preset write carries its program and bank, and what identifies it.
constexpr std::size_t CommandIndex = 9;
constexpr std::size_t ProgramIndex = 10;
constexpr std::size_t BankIndex = 11;
constexpr std::uint8_t WritePresetCommand = 0x02;

} // namespace

PeerInstrument::PeerInstrument(const sim::SimulatedInstrument::Identity& identity)
    : instrument_(identity)
{
    fakewinmm::setPeer(
        [this](const std::uint8_t* data, std::size_t length) { return answer(data, length); });
}

PeerInstrument::~PeerInstrument()
{
    // The callback holds this, so it is unhooked first and the fake then left to finish before the
    // members go.
    fakewinmm::setPeer(nullptr);
    fakewinmm::waitIdle();
}

std::vector<sim::Bytes> PeerInstrument::answer(const std::uint8_t* data, std::size_t length)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const std::uint64_t index = seen_++;
    // At least 12 bytes, so the reads at 9, 10 and 11 stay inside the message.
    const bool write = length > BankIndex && data[CommandIndex] == WritePresetCommand;
    std::vector<sim::Bytes> replies;
    if (write) {
        ++presetWrites_;
        const int bank = data[BankIndex];
        const int program = data[ProgramIndex];
        auto spoil = spoiled_.find({bank, program});
        if (spoil != spoiled_.end() && spoil->second > 0 &&
            bank < sim::SimulatedInstrument::Banks &&
            program < sim::SimulatedInstrument::ProgramsPerBank) {
            --spoil->second;
            // The instrument takes the write and replies as usual, then gets its old bytes back.
            std::uint8_t* kept = instrument_.preset(bank, program);
            const sim::Bytes before(kept, kept + sim::SimulatedInstrument::PresetBytes);
            replies = instrument_.receive(data, length);
            std::copy(before.begin(), before.end(), kept);
        } else {
            replies = instrument_.receive(data, length);
        }
    } else {
        replies = instrument_.receive(data, length);
    }
    // After holdFrom(3), messages 0 to 2 are answered at once and the replies from 3 on are kept.
    if (index < holdFrom_)
        return replies;
    held_.insert(held_.end(), replies.begin(), replies.end());
    return {};
}

void PeerInstrument::holdFrom(std::uint64_t index)
{
    std::lock_guard<std::mutex> lock(mutex_);
    holdFrom_ = index;
}

void PeerInstrument::release()
{
    std::vector<sim::Bytes> held;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        holdFrom_ = UINT64_MAX;
        held.swap(held_);
    }
    // Delivered with the mutex free, since answer locks it too and it is not recursive.
    for (const sim::Bytes& reply : held)
        fakewinmm::deliverSysEx(reply);
}

void PeerInstrument::dropHeld()
{
    std::lock_guard<std::mutex> lock(mutex_);
    holdFrom_ = UINT64_MAX;
    held_.clear();
}

void PeerInstrument::spoilWrites(int bank, int program, int times)
{
    std::lock_guard<std::mutex> lock(mutex_);
    spoiled_[{bank, program}] = times;
}

std::uint64_t PeerInstrument::messagesSeen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
}

std::uint64_t PeerInstrument::presetWritesSeen()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return presetWrites_;
}

void settle(PeerInstrument& peer)
{
    settleWith(peer);
}
