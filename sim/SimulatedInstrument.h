// A Kelvane+ that lives in memory: it takes one request message at a time and returns the
// messages the instrument sends back. It checks every request with its own parser, written from
// the protocol description and sharing no code with the updater; whatever does not fit is
// recorded in violations(), each with a readable description.
//
// Replies: the identify reply (29 bytes: serial in bytes 5 to 8, version in 10 and 11, the name
// in 12 to 27 padded with 00) for each identify request; a preset reply (331 bytes) for each
// preset request; 0x22 for each written preset; for each firmware message exactly one of 0x25
// (a part taken, its block not yet complete), 0x24 (the message completed a block, which is now
// in flash), 0x26 or 0x27 (rejected; the code names the block's size, 512 or 256, unless a
// fault says otherwise). Malformed requests other than firmware messages get no reply.
// Channel voice and mode messages and real-time bytes, which a host may send on any channel (on
// closing its output, say), are ignored as a real instrument's MIDI input would: no reply, no
// violation, counted apart and not among the messages received.
// How blocks are checked and assembled, and what follows a rejection: FirmwareReceiver.h.
#pragma once

#include "FirmwareReceiver.h"
#include "NoiseSource.h"
#include "TrafficCount.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace sim
{

using Bytes = std::vector<std::uint8_t>;

class SimulatedInstrument
{
public:
    static constexpr std::size_t FlashBytes = 0x100000;
    static constexpr int Banks = 16;
    static constexpr int ProgramsPerBank = 128;
    static constexpr std::size_t PresetBytes = 256;
    // Flash that no block has been written to reads as erased.
    static constexpr std::uint8_t ErasedByte = 0xFF;
    // Another maker's SysEx as Faults::foreignSysEx sends it: a header, a command and F7.
    static constexpr std::size_t ShortestForeignSysEx = 11;

    struct Identity {
        std::uint32_t serial = 123456789;       // 28 bits
        std::uint16_t firmwareVersion = 0x0A02; // major in bits 0-7, minor above: 2.10
        std::string name = "Kelvane+";          // at most 16 characters
    };

    using Noise = sim::Noise;

    // Firmware messages a fault applies to: these, counted from 0 over all firmware messages
    // received, and this fraction of the others at random (one draw per firmware message from a
    // generator of the fault's own, seeded with Faults::seed, so a run repeats exactly).
    struct Choice {
        std::set<std::uint64_t> messages;
        double fraction = 0.0;
    };

    struct Faults {
        // Firmware messages to reject, counted from 0 over all firmware messages received.
        std::set<std::uint64_t> rejectMessages;
        // Reject this fraction of firmware messages at random: one draw per firmware message
        // from a generator seeded with seed, so a run repeats exactly.
        double rejectFraction = 0.0;
        std::uint32_t seed = 1;
        // The code of injected rejections: 0x26 or 0x27; 0 names the size of the block the
        // message belongs to (0x27 for 256 bytes, 0x26 for 512 bytes).
        std::uint8_t rejectCode = 0;
        // One noise message before every reply.
        Noise noise = Noise::None;
        // Preset replies with this many payload bytes instead of 320 (0 = well formed).
        int presetPayloadBytes = 0;
        // The reply to these firmware messages is lost on the way: never sent.
        Choice dropReply;
        // A cut-off frame (the reply's first bytes, no F7) goes out just before these replies,
        // as from an instrument reset mid-message or a byte lost on a cable.
        Choice cutFrame;
        // A whole SysEx of another maker, this many bytes with F0 and F7, goes out before these
        // replies (before a cut-off frame too), as from another device on the same cable.
        // At least ShortestForeignSysEx.
        Choice foreignSysEx;
        std::size_t foreignSysExBytes = 3072;
        // After this many messages (any kind) it answers nothing, for silentFor messages.
        std::optional<std::uint64_t> silentAfter;
        std::uint64_t silentFor = std::numeric_limits<std::uint64_t>::max();
        // Writes of these programs (bank * 128 + program) are acknowledged but not kept, as by a
        // memory that no longer takes them.
        std::set<std::uint64_t> unkeptPrograms;
        // The replies to these firmware messages (counted as for dropReply) and to these preset
        // messages (requests and writes, counted from 0 among themselves) are due late, as from
        // an instrument busy erasing flash: repliesLate() says so; how late is the sender's.
        std::set<std::uint64_t> lateReplies;
        // Replies of an instrument that says more than it was asked, each for the firmware and
        // preset messages listed (counted as for lateReplies). The reply sent twice:
        std::set<std::uint64_t> twiceReplies;
        // An acceptance sent once more a while after the reply (the reply itself again, or 0x24
        // after a rejection): staleReplies() holds it; how much later is the sender's.
        std::set<std::uint64_t> staleAcceptances;
        // An acceptance as for staleAcceptances, right after the reply, with another
        // instrument's serial number in bytes 5 to 8: foreignSerial, or its own plus 1.
        std::set<std::uint64_t> foreignAcceptances;
        std::optional<std::uint32_t> foreignSerial;
        // The reply held back and sent right after the reply to the next identify request.
        std::set<std::uint64_t> overtakingReplies;
        // An identify reply nobody asked for, right after the reply.
        std::set<std::uint64_t> unaskedIdentify;
        // Every this many firmware messages (the Nth, the 2Nth...; 0 = never) the instrument
        // erases a flash sector before it answers: pausesForErase() says so; how long is the
        // sender's. Whatever arrives meanwhile waits.
        std::uint64_t erasePauseEvery = 0;
    };

    SimulatedInstrument();
    explicit SimulatedInstrument(const Identity& identity);
    SimulatedInstrument(const SimulatedInstrument&) = delete;
    SimulatedInstrument& operator=(const SimulatedInstrument&) = delete;

    // Takes effect from the next message on; restarts the random generator and the noise.
    void setFaults(const Faults& faults);

    // One complete message as received (F0 ... F7, or anything else the wire carried). Returns
    // the messages the instrument sends in answer, in order; noise, if enabled, among them.
    std::vector<Bytes> receive(const std::uint8_t* message, std::size_t length);
    std::vector<Bytes> receive(const Bytes& message)
    {
        return receive(message.data(), message.size());
    }
    // A message sent to it that never arrived (lost on the cable): nothing changes, but, as after
    // a lost reply, the block in progress may start again.
    void missedMessage();

    // Whether the replies receive() returned last are to go out late (Faults::lateReplies).
    bool repliesLate() const { return repliesLate_; }
    // Whether the instrument erases a sector before the replies receive() returned last (or
    // before nothing, when that reply was lost): Faults::erasePauseEvery.
    bool pausesForErase() const { return pausesForErase_; }
    // The stale acceptances the last receive() set aside, to go out a while after its replies.
    const std::vector<Bytes>& staleReplies() const { return staleReplies_; }

    // Whether firmware blocks are expected in parts: firmware 2.10 and later.
    bool takesParts() const;
    // A real instrument restarts on the firmware it received: from here on it reports this
    // version, and takes blocks in this version's mode from the first message of that mode on.
    // Till then the last block may come again as before, for an updater whose last acceptance
    // was lost.
    void runFirmware(std::uint16_t version);

    // The instrument's state.
    const Identity& identity() const { return identity_; }
    const Bytes& flash() const { return flash_; }
    Bytes& presets() { return presets_; } // Banks * ProgramsPerBank * PresetBytes, bank-major
    const Bytes& presets() const { return presets_; }
    std::uint8_t* preset(int bank, int program);
    const std::uint8_t* preset(int bank, int program) const;

    // What it saw and did.
    const std::vector<std::string>& violations() const { return violations_; }
    std::uint64_t messagesReceived() const { return messagesReceived_; }
    std::uint64_t firmwareMessagesReceived() const { return firmwareMessages_; }
    std::uint64_t blocksWritten() const { return firmware_.blocksWritten(); }
    // Blocks written again at the address of the block rejected or accepted just before.
    std::uint64_t blocksResent() const { return firmware_.blocksResent(); }
    std::size_t lastBlockEnd() const { return firmware_.lastBlockEnd(); }
    std::uint64_t acceptancesSent() const { return acceptancesSent_; }
    std::uint64_t rejectionsSent() const { return rejectionsSent_; }
    std::uint64_t noiseSent() const { return noiseSent_; }
    std::uint64_t repliesDropped() const { return repliesDropped_; }
    std::uint64_t cutFramesSent() const { return cutFramesSent_; }
    std::uint64_t foreignSysExSent() const { return foreignSysExSent_; }
    std::uint64_t messagesIgnored() const { return messagesIgnored_; }
    std::uint64_t channelMessagesIgnored() const { return channelMessagesIgnored_; }
    std::uint64_t lateReplies() const { return lateReplies_; }
    std::uint64_t identifyRequests() const { return identifyRequests_; }
    std::uint64_t presetRequests() const { return presetRequests_; }
    std::uint64_t presetWrites() const { return presetWrites_; }
    // Every message receive() was given, by kind, channel messages included.
    const TrafficCount& received() const { return received_; }
    // The extra replies of the faults, as made (a stale one may still be on its way).
    std::uint64_t repliesSentTwice() const { return repliesSentTwice_; }
    std::uint64_t staleAcceptances() const { return staleAcceptances_; }
    std::uint64_t foreignAcceptances() const { return foreignAcceptances_; }
    std::uint64_t unaskedIdentifyReplies() const { return unaskedIdentifyReplies_; }
    // Replies that went out after an identify reply, held back for it.
    std::uint64_t overtakingRepliesSent() const { return overtakingRepliesSent_; }
    // Replies held back for an identify request that has not come yet.
    std::uint64_t repliesHeld() const { return heldReplies_.size(); }
    std::uint64_t erasePauses() const { return erasePauses_; }

private:
    // Where a message stands among the firmware messages and among the preset messages.
    struct Place {
        bool firmware = false;
        bool preset = false;
        std::uint64_t firmwareIndex = 0;
        std::uint64_t presetIndex = 0;
    };

    bool checkFrame(const std::uint8_t* message, std::size_t length);
    bool checkLength(const char* request, std::size_t length, std::size_t expected);
    bool checkBank(std::uint8_t bank);
    Bytes answer(const std::uint8_t* message, std::size_t length);
    Bytes answerFirmware(const std::uint8_t* message, std::size_t length, bool readable);
    Bytes answerIdentify(std::size_t length);
    Bytes identifyReply() const;
    Bytes answerPresetRequest(const std::uint8_t* message, std::size_t length);
    Bytes answerPresetWrite(const std::uint8_t* message, std::size_t length);
    FirmwareReceiver::Injection injectionFor(std::uint64_t firmwareIndex);
    bool silentNow() const;
    static bool listed(const std::set<std::uint64_t>& list, const Place& place);
    bool erasesBefore(const Place& place) const;
    void addExtras(const Place& place, std::vector<Bytes>& replies);
    static Bytes acceptanceLike(const Bytes& reply);
    std::uint64_t presetMessages() const { return presetRequests_ + presetWrites_; }
    void countFirmwareReply(const Bytes& reply);
    static bool chosen(const Choice& choice, std::uint64_t firmwareIndex, std::mt19937& random);
    static Bytes reply(std::uint8_t replyByte);
    static Bytes foreignSysEx(std::size_t length);

    Identity identity_;
    // The mode runFirmware chose, not yet taken up by the firmware loader.
    std::optional<bool> pendingParts_;
    Faults faults_;
    std::mt19937 random_;
    std::mt19937 dropRandom_;
    std::mt19937 cutRandom_;
    std::mt19937 foreignRandom_;
    NoiseSource noise_;
    Bytes flash_;
    Bytes presets_;
    FirmwareReceiver firmware_;
    std::vector<std::string> violations_;
    std::uint64_t messagesReceived_ = 0;
    std::uint64_t firmwareMessages_ = 0;
    std::uint64_t acceptancesSent_ = 0;
    std::uint64_t rejectionsSent_ = 0;
    std::uint64_t noiseSent_ = 0;
    std::uint64_t repliesDropped_ = 0;
    std::uint64_t cutFramesSent_ = 0;
    std::uint64_t foreignSysExSent_ = 0;
    std::uint64_t messagesIgnored_ = 0;
    std::uint64_t channelMessagesIgnored_ = 0;
    std::uint64_t lateReplies_ = 0;
    bool repliesLate_ = false;
    bool pausesForErase_ = false;
    std::vector<Bytes> staleReplies_;
    std::vector<Bytes> heldReplies_;
    TrafficCount received_;
    std::uint64_t repliesSentTwice_ = 0;
    std::uint64_t staleAcceptances_ = 0;
    std::uint64_t foreignAcceptances_ = 0;
    std::uint64_t unaskedIdentifyReplies_ = 0;
    std::uint64_t overtakingRepliesSent_ = 0;
    std::uint64_t erasePauses_ = 0;
    std::uint64_t identifyRequests_ = 0;
    std::uint64_t presetRequests_ = 0;
    std::uint64_t presetWrites_ = 0;
};

} // namespace sim
