/*
 * Turns one incoming message at a time into the list of messages the instrument sends back, with
 * the configured faults applied. receive() drops channel messages and messages that fall in a
 * silent spell, then lets answer() check the frame and dispatch on the command byte; firmware
 * commands end in the FirmwareReceiver, which writes into flash_ by reference. receive() learns
 * what kind of message it was by comparing the counters before and after answer(), so those
 * counters steer the faults as well as report. Faults act on the finished reply, after state has
 * changed, except injected rejections and unkept programs, which act during handling.
 */
#include "SimulatedInstrument.h"

#include "Describe.h"
#include "PackedGroups.h"
#include "Wire.h"

#include <algorithm>

namespace sim
{

using namespace wire;

namespace
{

// In preset messages the program byte comes first, then the bank, and in a write the packed data
// after both.
constexpr std::size_t ProgramOffset = PayloadOffset;
constexpr std::size_t BankOffset = PayloadOffset + 1;
constexpr std::size_t PresetPackedOffset = PayloadOffset + 2;
// Bytes 0 to 4 of every frame: F0, maker, device.
constexpr std::size_t FrameStartBytes = DeviceByteOffset + 1;
// Each fault draws from a generator of its own, so adding one leaves the others' runs alone.
constexpr std::uint32_t DropSeedMix = 0x5A5A5A5A;
constexpr std::uint32_t CutSeedMix = 0x3C3C3C3C;
constexpr std::uint32_t ForeignSeedMix = 0x69696969;
// Another maker's SysEx starts like ours but for the maker's last byte, and carries our
// acceptance byte where ours would, so a receiver that reads less than the whole start shows up.
constexpr std::uint8_t ForeignMakerLastByte = 0x23;
// A cut-off frame is the reply up to and with its reply byte, and no F7.
constexpr std::size_t CutFrameBytes = CommandOffset + 1;

// Data bytes without a status byte in front are not recognised here, so they go on to the parser
// and are recorded as a violation. So is a channel message of the wrong length: 90 3C 64 is
// ignored, 90 3C is not.
bool isChannelMessage(const std::uint8_t* message, std::size_t length)
{
    if (length == 0)
        return false;
    const std::uint8_t status = message[0];
    if (length == 1)
        return status >= FirstRealTime;
    if (!(status & ~DataMask) || status >= SystemStatus)
        return false;
    const std::uint8_t kind = status & StatusKindMask;
    const bool oneDataByte = kind == ProgramChange || kind == ChannelPressure;
    if (length != (oneDataByte ? ShortChannelMessageBytes : ChannelMessageBytes))
        return false;
    return std::none_of(message + 1, message + length,
                        [](std::uint8_t byte) { return byte & ~DataMask; });
}

// Being a range test, this sends any code between Block512 and Part4 to the firmware loader.
bool isFirmwareCommand(std::uint8_t command)
{
    return command >= Block512 && command <= Part4;
}

// Bytes 5 to 8 and the command are the frame's own; only its first five say who it is for.
bool startsLikeOurFrame(const std::uint8_t* message, std::size_t length)
{
    // The length test comes first so that the comparison, and the caller's read of the command
    // byte, stay inside the message.
    return length > CommandOffset && std::equal(Header, Header + FrameStartBytes, message);
}

// A reply's bytes 5 to 8 carry a serial number seven bits each, lowest first.
void putSerial(std::uint32_t serial, Bytes& reply)
{
    // The default serial 123456789 gives 15 1A 6F 3A. Bits above the 28th are lost, so the serial
    // after 0x0FFFFFFF is sent as 0.
    for (std::size_t k = 0; k < SerialBytes; ++k)
        reply[SerialOffset + k] =
            static_cast<std::uint8_t>(((serial & SerialMask) >> (DataBits * k)) & DataMask);
}

// A recognisable content for every preset slot, top bits included.
void fillPresetPattern(Bytes& presets)
{
    // Byte 20 of slot 1 is 7 + 260 = 267, stored as 11. The pattern repeats after 256 slots, so
    // programs two banks apart start out with the same content.
    for (std::size_t i = 0; i < presets.size(); ++i)
        presets[i] = static_cast<std::uint8_t>((i / PresetBytes) * 7 + (i % PresetBytes) * 13);
}

} // namespace

SimulatedInstrument::SimulatedInstrument() : SimulatedInstrument(Identity{}) {}

// Members are initialised in the order the class declares them: faults_ must stay ahead of
// random_, and flash_ ahead of firmware_, which keeps a reference to it. The other generators need
// no seed yet, because the default fractions of 0 draw nothing.
SimulatedInstrument::SimulatedInstrument(const Identity& identity)
    : identity_(identity), random_(faults_.seed), flash_(FlashBytes, ErasedByte),
      presets_(static_cast<std::size_t>(Banks) * ProgramsPerBank * PresetBytes), firmware_(flash_)
{
    fillPresetPattern(presets_);
    firmware_.setTakesParts(takesParts());
}

// Message counters and held replies are kept, so the indexes in the new lists still count from the
// instrument's first message, not from this call.
void SimulatedInstrument::setFaults(const Faults& faults)
{
    faults_ = faults;
    random_.seed(faults_.seed);
    dropRandom_.seed(faults_.seed ^ DropSeedMix);
    cutRandom_.seed(faults_.seed ^ CutSeedMix);
    foreignRandom_.seed(faults_.seed ^ ForeignSeedMix);
    noise_ = NoiseSource(faults_.noise);
}

bool SimulatedInstrument::takesParts() const
{
    // The major number sits in the low byte, so raw versions do not compare in order. 0x0A02
    // becomes 2 * 100 + 10 = 210 and 0x0902 becomes 209.
    const int major = identity_.firmwareVersion & 0xFF;
    const int minor = (identity_.firmwareVersion & VersionMask) >> 8;
    return major * 100 + minor >= FirstSplitVersion;
}

void SimulatedInstrument::runFirmware(std::uint16_t version)
{
    identity_.firmwareVersion = version;
    // Must follow the assignment above, since takesParts() reads the version. takesParts() reports
    // the new mode at once, while the loader keeps the old one until answerFirmware() hands this
    // over.
    pendingParts_ = takesParts();
}

std::uint8_t* SimulatedInstrument::preset(int bank, int program)
{
    // Bank and program are masked, not rejected. Bank 1, program 2 is slot 130 and starts at byte
    // 33280.
    return presets_.data() + (static_cast<std::size_t>(bank & BankMask) * ProgramsPerBank +
                              static_cast<std::size_t>(program & ProgramMask)) *
                                 PresetBytes;
}

const std::uint8_t* SimulatedInstrument::preset(int bank, int program) const
{
    // The cast is harmless because the other overload only computes an address and changes
    // nothing.
    return const_cast<SimulatedInstrument*>(this)->preset(bank, program);
}

void SimulatedInstrument::missedMessage()
{
    firmware_.replyLost();
}

std::vector<Bytes> SimulatedInstrument::receive(const std::uint8_t* message, std::size_t length)
{
    std::vector<Bytes> replies;
    // These three describe the latest call only, so they are reset before any of the early
    // returns.
    repliesLate_ = false;
    pausesForErase_ = false;
    staleReplies_.clear();
    received_.count(message, length);
    if (isChannelMessage(message, length)) {
        ++channelMessagesIgnored_;
        return replies;
    }
    ++messagesReceived_;
    if (silentNow()) {
        ++messagesIgnored_;
        firmware_.replyLost();
        return replies;
    }
    // The indexes are taken before answer() advances the counters, so the first message of each
    // kind has index 0.
    Place place{false, false, firmwareMessages_, presetMessages()};
    const std::uint64_t identifiesBefore = identifyRequests_;
    Bytes answered = answer(message, length);
    // A preset message that was refused leaves its counter alone and takes no index, whereas an
    // unreadable firmware message does take one.
    place.firmware = firmwareMessages_ != place.firmwareIndex;
    place.preset = presetMessages() != place.presetIndex;
    if (answered.empty())
        return replies;
    bool cut = false;
    bool foreign = false;
    if (place.firmware) {
        pausesForErase_ = erasesBefore(place);
        erasePauses_ += pausesForErase_ ? 1 : 0;
        // The message has already been handled, so its block may be in flash although the updater
        // hears nothing. A dropped reply counts neither as an acceptance nor as a rejection, and
        // no noise goes out for it.
        if (chosen(faults_.dropReply, place.firmwareIndex, dropRandom_)) {
            ++repliesDropped_;
            firmware_.replyLost();
            return replies;
        }
        countFirmwareReply(answered);
        cut = chosen(faults_.cutFrame, place.firmwareIndex, cutRandom_);
        foreign = chosen(faults_.foreignSysEx, place.firmwareIndex, foreignRandom_);
    }
    if (noise_.enabled()) {
        replies.push_back(noise_.next());
        ++noiseSent_;
    }
    if (foreign) {
        replies.push_back(foreignSysEx(faults_.foreignSysExBytes));
        ++foreignSysExSent_;
    }
    if (cut) {
        replies.emplace_back(answered.begin(), answered.begin() + CutFrameBytes);
        ++cutFramesSent_;
    }
    // The reply must be added last here, because addExtras() takes the back of the list as the
    // message's own reply.
    replies.push_back(std::move(answered));
    addExtras(place, replies);
    // Noise and extras are held back along with the reply. Identify replies are never held, as
    // listed() is false for them.
    if (listed(faults_.overtakingReplies, place)) {
        heldReplies_.insert(heldReplies_.end(), replies.begin(), replies.end());
        return {};
    }
    // Only a well-formed identify request moves this counter, so a malformed one does not release
    // the held replies. The identify reply is already in the list and stays ahead of them.
    if (identifyRequests_ != identifiesBefore) {
        overtakingRepliesSent_ += heldReplies_.size();
        replies.insert(replies.end(), heldReplies_.begin(), heldReplies_.end());
        heldReplies_.clear();
    }
    repliesLate_ = listed(faults_.lateReplies, place);
    lateReplies_ += repliesLate_ ? 1 : 0;
    return replies;
}

// The last of replies is the message's own.
void SimulatedInstrument::addExtras(const Place& place, std::vector<Bytes>& replies)
{
    // A copy, not a reference: the push_back calls below may reallocate the list.
    const Bytes own = replies.back();
    if (listed(faults_.twiceReplies, place)) {
        replies.push_back(own);
        ++repliesSentTwice_;
    }
    if (listed(faults_.foreignAcceptances, place)) {
        Bytes foreign = acceptanceLike(own);
        putSerial(faults_.foreignSerial.value_or(identity_.serial + 1), foreign);
        replies.push_back(std::move(foreign));
        ++foreignAcceptances_;
    }
    if (listed(faults_.unaskedIdentify, place)) {
        // Built directly and not through answerIdentify(), so it neither counts as a request nor
        // tells the loader to resynchronize.
        replies.push_back(identifyReply());
        ++unaskedIdentifyReplies_;
    }
    if (listed(faults_.staleAcceptances, place)) {
        staleReplies_.push_back(acceptanceLike(own));
        ++staleAcceptances_;
    }
}

// What an acceptance of the same message reads like: the reply itself, unless it rejected.
Bytes SimulatedInstrument::acceptanceLike(const Bytes& reply)
{
    const std::uint8_t replyByte = reply[CommandOffset];
    // The parameter hides the member function of the same name, hence the qualified call.
    if (replyByte == Reject512 || replyByte == Reject256)
        return SimulatedInstrument::reply(BlockDone);
    return reply;
}

bool SimulatedInstrument::listed(const std::set<std::uint64_t>& list, const Place& place)
{
    // One list serves both kinds: an entry of 3 hits firmware message 3 and also preset message 3.
    // Other messages match nothing.
    if (place.firmware)
        return list.count(place.firmwareIndex) != 0;
    return place.preset && list.count(place.presetIndex) != 0;
}

bool SimulatedInstrument::erasesBefore(const Place& place) const
{
    // With erasePauseEvery at 3, indexes 2, 5 and 8 pause. The test for 0 also keeps the remainder
    // from dividing by zero.
    return faults_.erasePauseEvery > 0 && (place.firmwareIndex + 1) % faults_.erasePauseEvery == 0;
}

bool SimulatedInstrument::silentNow() const
{
    // The current message is already counted. With silentAfter 5 and silentFor 2, messages 6 and 7
    // are ignored and 8 is answered. Subtracting, not adding the two limits, avoids overflow when
    // silentFor is at its maximum.
    if (!faults_.silentAfter || messagesReceived_ <= *faults_.silentAfter)
        return false;
    return messagesReceived_ - *faults_.silentAfter <= faults_.silentFor;
}

void SimulatedInstrument::countFirmwareReply(const Bytes& reply)
{
    // Any code but the two rejections counts as an acceptance, including the one for a part of an
    // unfinished block.
    const std::uint8_t replyByte = reply[CommandOffset];
    if (replyByte == Reject512 || replyByte == Reject256)
        ++rejectionsSent_;
    else
        ++acceptancesSent_;
}

Bytes SimulatedInstrument::answer(const std::uint8_t* message, std::size_t length)
{
    // A damaged frame still gets a rejection if its start and command show it to be a firmware
    // message; other damaged frames get silence.
    if (!checkFrame(message, length)) {
        if (startsLikeOurFrame(message, length) && isFirmwareCommand(message[CommandOffset]))
            return answerFirmware(message, length, false);
        return {};
    }
    const std::uint8_t command = message[CommandOffset];
    if (isFirmwareCommand(command))
        return answerFirmware(message, length, true);
    switch (command) {
    case Identify:
        return answerIdentify(length);
    case RequestPreset:
        return answerPresetRequest(message, length);
    case WritePreset:
        return answerPresetWrite(message, length);
    default:
        violations_.push_back(describe("unknown command 0x%02X", command));
        return {};
    }
}

// Succeeds only if no violation was added. Faults that leave the rest readable do not end the
// check, so one message can record several.
bool SimulatedInstrument::checkFrame(const std::uint8_t* message, std::size_t length)
{
    const std::size_t before = violations_.size();
    if (length == 0) {
        violations_.push_back("empty message");
        return false;
    }
    if (message[0] != SysExStart) {
        violations_.push_back(
            describe("not a SysEx message: %zu bytes starting with 0x%02X", length, message[0]));
        return false;
    }
    if (length < 2 || message[length - 1] != SysExEnd)
        violations_.push_back(describe("SysEx message of %zu bytes does not end with F7", length));
    // The first and last bytes are judged above. The loop stops at the first bad byte, so a long
    // garbled message adds one entry here, not hundreds.
    for (std::size_t i = 1; i + 1 < length; ++i) {
        if (message[i] & ~DataMask) {
            violations_.push_back(
                describe("byte 0x%02X at offset %zu of a %zu-byte message is not a 7-bit data byte",
                         message[i], i, length));
            break;
        }
    }
    // Must precede the header comparison, which reads up to the command byte, and it lets
    // answerFirmware() subtract FrameOverhead without wrapping.
    if (length < FrameOverhead) {
        violations_.push_back(
            describe("message of %zu bytes is too short for a request frame", length));
        return false;
    }
    for (std::size_t i = 1; i < CommandOffset; ++i)
        if (message[i] != Header[i])
            violations_.push_back(
                describe("frame byte %zu is 0x%02X, expected 0x%02X", i, message[i], Header[i]));
    return violations_.size() == before;
}

bool SimulatedInstrument::checkLength(const char* request, std::size_t length, std::size_t expected)
{
    if (length == expected)
        return true;
    violations_.push_back(
        describe("%s of %zu bytes: expected %zu bytes", request, length, expected));
    return false;
}

bool SimulatedInstrument::checkBank(std::uint8_t bank)
{
    // The program byte needs no such check: checkFrame() has limited it to 7 bits, and a bank
    // holds 128 programs.
    if (bank < Banks)
        return true;
    violations_.push_back(describe("bank %u does not exist: banks are 0 to %d", bank, Banks - 1));
    return false;
}

Bytes SimulatedInstrument::answerFirmware(const std::uint8_t* message, std::size_t length,
                                          bool readable)
{
    const std::uint8_t command = message[CommandOffset];
    const bool part = command >= Part1;
    // The loader changes mode just before it takes the first message of the new kind, so that
    // message is already read in the new mode.
    if (pendingParts_ && *pendingParts_ == part) {
        firmware_.setTakesParts(part);
        pendingParts_.reset();
    }
    // Runs for unreadable messages too, though their injection goes unused; the index and the
    // random draws thus advance once per firmware message.
    const FirmwareReceiver::Injection injection = injectionFor(firmwareMessages_++);
    const std::uint8_t replyByte =
        readable ? firmware_.take(command, message + PayloadOffset, length - FrameOverhead,
                                  injection, violations_)
                 : firmware_.takeUnreadable(command);
    return reply(replyByte);
}

Bytes SimulatedInstrument::answerIdentify(std::size_t length)
{
    if (!checkLength("identify request", length, IdentifyLength))
        return {};
    ++identifyRequests_;
    firmware_.resynchronized();
    return identifyReply();
}

Bytes SimulatedInstrument::identifyReply() const
{
    // The zero fill supplies the padding after a short name.
    Bytes out(IdentifyReplyLength, 0);
    std::copy(Header, Header + FrameStartBytes, out.begin());
    putSerial(identity_.serial, out);
    out[CommandOffset] = IdentifyReply;
    const std::uint16_t version = identity_.firmwareVersion & VersionMask;
    // The version travels as two 7-bit halves, low half first: 0x0A02 goes out as 02 14.
    out[VersionOffset] = static_cast<std::uint8_t>(version & DataMask);
    out[VersionOffset + 1] = static_cast<std::uint8_t>(version >> 7);
    // Longer names are cut, and each character is reduced to 7 bits so that none can read as a
    // status byte inside the frame.
    const std::size_t nameLength = std::min(identity_.name.size(), NameBytes);
    for (std::size_t i = 0; i < nameLength; ++i)
        out[NameOffset + i] = static_cast<std::uint8_t>(identity_.name[i]) & DataMask;
    out.back() = SysExEnd;
    return out;
}

Bytes SimulatedInstrument::answerPresetRequest(const std::uint8_t* message, std::size_t length)
{
    // The length check must come first, as it makes the read of the bank byte valid.
    if (!checkLength("preset request", length, RequestPresetLength) ||
        !checkBank(message[BankOffset]))
        return {};
    ++presetRequests_;
    Bytes packed(PresetPackedBytes);
    packGroups(preset(message[BankOffset], message[ProgramOffset]), PresetBytes, packed.data());
    // A smaller size cuts the packed data and a larger one pads it with zeros; the frame around it
    // stays intact.
    if (faults_.presetPayloadBytes > 0)
        packed.resize(static_cast<std::size_t>(faults_.presetPayloadBytes), 0);

    Bytes out(Header, Header + CommandOffset);
    out.push_back(PresetReply);
    out.insert(out.end(), packed.begin(), packed.end());
    out.push_back(SysExEnd);
    return out;
}

Bytes SimulatedInstrument::answerPresetWrite(const std::uint8_t* message, std::size_t length)
{
    if (!checkLength("preset write", length, WritePresetLength) || !checkBank(message[BankOffset]))
        return {};
    const std::uint8_t* packed = message + PresetPackedOffset;
    const int badGroup = firstBadTopBitByte(packed, PresetPackedBytes);
    if (badGroup >= 0) {
        violations_.push_back(describe(
            "top-bit byte 0x%02X of group %d in a preset write has bits 4 to 6 set",
            packed[static_cast<std::size_t>(badGroup) * GroupBytes + GroupDataBytes], badGroup));
        return {};
    }
    ++presetWrites_;
    const std::uint64_t number =
        static_cast<std::uint64_t>(message[BankOffset]) * ProgramsPerBank + message[ProgramOffset];
    // An unkept write is still counted and acknowledged, so only reading the preset back shows the
    // old content. Bank 2, program 5 has number 261.
    if (faults_.unkeptPrograms.count(number) == 0)
        unpackGroups(packed, PresetPackedBytes,
                     preset(message[BankOffset], message[ProgramOffset]));
    return reply(PresetAck);
}

FirmwareReceiver::Injection SimulatedInstrument::injectionFor(std::uint64_t firmwareIndex)
{
    FirmwareReceiver::Injection injection;
    injection.code = faults_.rejectCode;
    injection.reject =
        chosen(Choice{faults_.rejectMessages, faults_.rejectFraction}, firmwareIndex, random_);
    return injection;
}

bool SimulatedInstrument::chosen(const Choice& choice, std::uint64_t firmwareIndex,
                                 std::mt19937& random)
{
    // A listed message still uses up a draw when a fraction is set, so listing it does not shift
    // the random choices for later messages.
    bool picked = choice.messages.count(firmwareIndex) != 0;
    // Dividing the 32-bit draw by 2 to the 32nd gives a value from 0 to just under 1, so a
    // fraction of 1.0 picks every message.
    if (choice.fraction > 0.0) {
        // Integer draws keep a seeded run the same with every standard library.
        const double draw = static_cast<double>(random()) / 4294967296.0;
        picked = picked || draw < choice.fraction;
    }
    return picked;
}

// The header spells this length out without including Wire.h, so the two values are tied together
// here.
static_assert(SimulatedInstrument::ShortestForeignSysEx == FrameOverhead);

Bytes SimulatedInstrument::foreignSysEx(std::size_t length)
{
    // Shorter lengths are raised to the minimum, which leaves room for the command byte and F7.
    Bytes message(std::max(length, ShortestForeignSysEx));
    // The filler goes in first and the command byte is written over it. Masking keeps it to data
    // bytes: offset 200 holds 72.
    for (std::size_t i = FrameStartBytes; i + 1 < message.size(); ++i)
        message[i] = static_cast<std::uint8_t>(i & DataMask);
    std::copy(Header, Header + FrameStartBytes, message.begin());
    message[DeviceByteOffset - 1] = ForeignMakerLastByte;
    message[CommandOffset] = BlockDone;
    message.back() = SysExEnd;
    return message;
}

Bytes SimulatedInstrument::reply(std::uint8_t replyByte)
{
    // Bytes 5 to 8 come from the fixed header, not from the identity's serial number.
    Bytes out(Header, Header + CommandOffset);
    out.push_back(replyByte);
    out.push_back(SysExEnd);
    return out;
}

} // namespace sim
