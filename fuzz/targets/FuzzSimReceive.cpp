// Arbitrary bytes into the simulated instrument's request parser, one message at a time so that
// split blocks, rejections and preset writes are reached. Byte 0 picks the instrument's faults.
// Without noise every answer must be a frame of the instrument: F0, 7-bit data, F7.
#include "SimulatedInstrument.h"

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace
{

constexpr std::size_t MaxMessage = 4096;

sim::SimulatedInstrument::Faults faultsFrom(std::uint8_t selector)
{
    sim::SimulatedInstrument::Faults faults;
    faults.rejectFraction = (selector & 0x03) * 0.1;
    faults.rejectCode = (selector & 0x04) ? 0x26 : (selector & 0x08) ? 0x27 : 0;
    faults.seed = selector;
    const int noise = (selector >> 4) & 0x07;
    faults.noise = static_cast<sim::SimulatedInstrument::Noise>(noise % 6);
    if (selector & 0x80)
        faults.presetPayloadBytes = 319;
    return faults;
}

void checkReplies(const std::vector<sim::Bytes>& replies)
{
    for (const auto& reply : replies) {
        bool framed = reply.size() >= 2 && reply.front() == 0xF0 && reply.back() == 0xF7;
        for (std::size_t i = 1; framed && i + 1 < reply.size(); ++i)
            framed = (reply[i] & 0x80) == 0;
        if (!framed)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const auto faults = faultsFrom(data[0]);
    sim::SimulatedInstrument instrument;
    instrument.setFaults(faults);

    std::size_t at = 1;
    while (at < size) {
        std::size_t end = at;
        while (end < size && end - at < MaxMessage && data[end++] != 0xF7) {
        }
        const std::vector<std::uint8_t> message(data + at, data + end);
        const auto replies = instrument.receive(message.data(), message.size());
        if (faults.noise == sim::SimulatedInstrument::Noise::None)
            checkReplies(replies);
        at = end;
    }
    return 0;
}
