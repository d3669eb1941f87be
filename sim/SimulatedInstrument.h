// A Kelvane+ that lives in memory: it takes one request message at a time and returns the
// messages the instrument sends back. It checks every request with its own parser, written from
// the protocol description and sharing no code with the updater.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace sim {

using Bytes = std::vector<std::uint8_t>;

class SimulatedInstrument {
public:
    static constexpr std::size_t FlashBytes = 0x100000;
    static constexpr int Banks = 16;
    static constexpr int ProgramsPerBank = 128;
    static constexpr std::size_t PresetBytes = 256;

    struct Identity {
        std::uint32_t serial = 123456789;       // 28 bits
        std::uint16_t firmwareVersion = 0x0A02; // major in bits 0-7, minor above: 2.10
        std::string name = "Kelvane+";          // at most 16 characters
    };

    // What the instrument sends between its replies when asked to (see Faults::noise).
    enum class Noise { None, ForeignSysEx, OtherMakerSysEx, ShortMessages, MalformedFrames, All };

    struct Faults {
        // Firmware messages to reject, counted from 0 over all firmware messages received.
        std::set<std::uint64_t> rejectMessages;
        // Reject this fraction of firmware messages at random (seeded, repeatable).
        double rejectFraction = 0.0;
        std::uint32_t seed = 1;
        // The rejection code: 0x26 or 0x27; 0 picks the one that names the block just received's
        // size (0x27 after a 256-byte block, 0x26 after a 512-byte block) and, for rejectFraction,
        // either at random.
        std::uint8_t rejectCode = 0;
        Noise noise = Noise::None;
        // Preset replies with this many payload bytes instead of 320 (0 = well formed).
        int presetPayloadBytes = 0;
    };

    SimulatedInstrument();
    explicit SimulatedInstrument(const Identity& identity);

    void setFaults(const Faults& faults);

    // One complete message as received (F0 ... F7, or anything else the wire carried). Returns
    // the messages the instrument sends in answer, in order; noise, if enabled, among them.
    std::vector<Bytes> receive(const std::uint8_t* message, std::size_t length);
    std::vector<Bytes> receive(const Bytes& message) { return receive(message.data(), message.size()); }

    // The instrument's state.
    const Identity& identity() const { return identity_; }
    const Bytes& flash() const { return flash_; }
    Bytes& presets() { return presets_; } // Banks * ProgramsPerBank * PresetBytes
    const Bytes& presets() const { return presets_; }
    std::uint8_t* preset(int bank, int program);

    // What it saw.
    const std::vector<std::string>& violations() const { return violations_; }
    std::uint64_t messagesReceived() const { return messagesReceived_; }
    std::uint64_t firmwareMessagesReceived() const { return firmwareMessages_; }
    std::uint64_t blocksWritten() const { return blocksWritten_; }
    std::uint64_t rejectionsSent() const { return rejectionsSent_; }
    std::uint64_t identifyRequests() const { return identifyRequests_; }
    std::uint64_t presetRequests() const { return presetRequests_; }
    std::uint64_t presetWrites() const { return presetWrites_; }

private:
    // Filled in by the implementation.
    Identity identity_;
    Faults faults_;
    Bytes flash_;
    Bytes presets_;
    std::vector<std::string> violations_;
    std::uint64_t messagesReceived_ = 0;
    std::uint64_t firmwareMessages_ = 0;
    std::uint64_t blocksWritten_ = 0;
    std::uint64_t rejectionsSent_ = 0;
    std::uint64_t identifyRequests_ = 0;
    std::uint64_t presetRequests_ = 0;
    std::uint64_t presetWrites_ = 0;
};

} // namespace sim
