// Reply decoding: validation, the reply table and what the identify and preset replies carry.
#include "DeviceLink.h"

#include "MidiEvent.h"

#include <algorithm>
#include <limits>

using namespace Protocol;

namespace
{

// A received message; a byte at or beyond the received length counts as 0 and is never read.
class Received
{
public:
    Received(const std::uint8_t* data, std::int32_t length)
        : data_(data), length_(data ? std::max(length, 0) : 0)
    {
    }
    std::uint8_t operator[](int index) const { return index < length_ ? data_[index] : 0; }
    std::int32_t length() const { return length_; }
    bool fromDevice() const
    {
        for (int i = 0; i < DevicePrefixBytes; ++i) {
            if ((*this)[i] != DevicePrefix[i])
                return false;
        }
        return true;
    }
    // Joins 7-bit bytes, least significant first.
    std::uint32_t word(int index, int bytes) const
    {
        std::uint32_t value = 0;
        for (int k = 0; k < bytes; ++k)
            value |= static_cast<std::uint32_t>((*this)[index + k]) << (k * DataBits);
        return value;
    }

private:
    const std::uint8_t* data_;
    std::int32_t length_;
};

std::int32_t recordedLength(const MIDIHDR& header)
{
    // A platform that reports more recorded than the buffer holds is not believed.
    const DWORD bytes = std::min(header.dwBytesRecorded, header.dwBufferLength);
    return static_cast<std::int32_t>(
        std::min<DWORD>(bytes, static_cast<DWORD>(std::numeric_limits<std::int32_t>::max())));
}

} // namespace

ReplyResult DeviceLink::decodeReply(MIDIHDR* header)
{
    port.addInputBuffer();
    if (!header)
        return ReplyResult::None;
    ++messagesReceived;
    const auto* data = reinterpret_cast<const std::uint8_t*>(header->lpData);
    const ReplyResult result = decodeFrame(data, recordedLength(*header));
    port.releaseInputBuffer(header);
    return result;
}

// The buffer is ours from here; decoding hands it back to the port.
bool DeviceLink::decodeEvent(QEvent* event, ReplyResult& result)
{
    MIDIHDR* header = nullptr;
    if (!MidiEvent::take(event, header))
        return false;
    result = header != nullptr ? decodeReply(header) : ReplyResult::None;
    return true;
}

ReplyResult DeviceLink::decodeFrame(const std::uint8_t* data, std::int32_t length)
{
    const Received message(data, length);
    if (message.length() == 0 || !message.fromDevice())
        return ReplyResult::None;

    switch (message[CommandIndex]) {
    case Reply::DeviceInfo:
        decodeIdentify(data, message.length());
        return ReplyResult::DeviceInfo;
    case Reply::PresetData:
        // Below the frame's length there is no payload, and no pointer into one is formed.
        storePresetPayload(message.length() - FrameOverhead,
                           message.length() > PayloadIndex ? data + PayloadIndex : nullptr);
        return ReplyResult::PresetData;
    case Reply::PresetAck:
        return ReplyResult::PresetAck;
    case Reply::Status23:
        return ReplyResult::Reply23;
    case Reply::BlockAck24:
        return ReplyResult::BlockAck24;
    case Reply::BlockAck25:
        return ReplyResult::BlockAck25;
    case Reply::BlockNack512:
        ++retryCount;
        return ReplyResult::BlockNack512;
    case Reply::BlockNack256:
        ++retryCount;
        return ReplyResult::BlockNack256;
    case Reply::Status43:
        return message[PayloadIndex] == 0 ? ReplyResult::Reply43Zero : ReplyResult::Reply43Other;
    default:
        return ReplyResult::None;
    }
}

void DeviceLink::decodeIdentify(const std::uint8_t* data, std::int32_t length)
{
    const Received message(data, length);
    serialNumber = message.word(SerialIndex, SerialBytes);
    firmwareVersion = static_cast<std::int32_t>(message.word(VersionIndex, VersionBytes));
    serialText.clear();
    serialText.append(serialDisplayText(serialNumber));
    const std::int32_t major = firmwareVersion & VersionMajorMask;
    const std::int32_t minor = firmwareVersion >> VersionMinorShift;
    splitMode = major * VersionMajorScale + minor >= SplitModeVersion;
}

void DeviceLink::storePresetPayload(std::int32_t length, const std::uint8_t* payload)
{
    if (length != PresetPackedBytes || !payload) {
        presetLength = 0;
        return;
    }
    presetLength = unpackGroups(length, payload, preset);
}

std::int32_t DeviceLink::unpackGroups(std::int32_t length, const std::uint8_t* packed,
                                      std::uint8_t* out)
{
    // Whole groups only: a trailing partial group would be read past its end.
    const std::int32_t groups = length > 0 ? length / GroupPackedBytes : 0;
    for (std::int32_t g = 0; g < groups; ++g) {
        const std::uint8_t* group = packed + g * GroupPackedBytes;
        const std::uint8_t top = group[GroupTopBitsIndex];
        for (int k = 0; k < GroupDataBytes; ++k) {
            const bool high = (top >> k) & 1;
            out[g * GroupDataBytes + k] = group[k] | (high ? TopBit : 0);
        }
    }
    return groups * GroupDataBytes;
}
