// Arbitrary bytes with arbitrary lengths into DeviceLink::decodeFrame. Besides what the
// sanitizers see, the decoder must change only the fields its reply byte names.
#include "DeviceLink.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{

constexpr std::uint8_t DeviceHeader[] = {0xF0, 0x00, 0x11, 0x22, 0x02};

struct Snapshot {
    std::int32_t retryCount;
    std::uint32_t serialNumber;
    std::int32_t firmwareVersion;
    QString serialText;
    std::int32_t presetLength;
    bool splitMode;
    std::uint8_t preset[256];

    explicit Snapshot(const DeviceLink& link)
        : retryCount(link.retryCount), serialNumber(link.serialNumber),
          firmwareVersion(link.firmwareVersion), serialText(link.serialText),
          presetLength(link.presetLength), splitMode(link.splitMode)
    {
        std::memcpy(preset, link.preset, sizeof preset);
    }

    bool sameDeviceInfo(const DeviceLink& link) const
    {
        return serialNumber == link.serialNumber && firmwareVersion == link.firmwareVersion &&
               serialText == link.serialText && splitMode == link.splitMode;
    }
    bool samePreset(const DeviceLink& link) const
    {
        return presetLength == link.presetLength &&
               std::memcmp(preset, link.preset, sizeof preset) == 0;
    }
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// The first byte chooses how the length relates to the bytes that follow: the exact count,
// fewer, zero or a negative number. The bytes are always copied into a block of their exact
// size, so any read past the length given is a read past the block.
std::int32_t chooseLength(std::uint8_t selector, std::size_t available)
{
    const auto size = static_cast<std::int32_t>(available);
    switch (selector >> 6) {
    case 0:
        return size;
    case 1:
        return size > 0 ? size - 1 - (selector & 0x3F) % size : 0;
    case 2:
        return 0;
    default:
        return -1 - (selector & 0x3F);
    }
}

// Nine digits in three groups, hyphens between; whatever the serial bytes were, even bytes with
// bit 7 set, which no MIDI stack delivers inside SysEx.
bool displayForm(const QString& text)
{
    if (text.size() != 11)
        return false;
    for (int i = 0; i < 11; ++i) {
        const bool hyphen = i == 3 || i == 7;
        if (hyphen ? text[i] != QLatin1Char('-') : !text[i].isDigit())
            return false;
    }
    return true;
}

// The reply table, written out independently of the decoder.
ReplyResult expectedResult(std::uint8_t replyByte, std::uint8_t byte10)
{
    switch (replyByte) {
    case 0x20:
        return ReplyResult::DeviceInfo;
    case 0x21:
        return ReplyResult::PresetData;
    case 0x22:
        return ReplyResult::PresetAck;
    case 0x23:
        return ReplyResult::Reply23;
    case 0x24:
        return ReplyResult::BlockAck24;
    case 0x25:
        return ReplyResult::BlockAck25;
    case 0x26:
        return ReplyResult::BlockNack512;
    case 0x27:
        return ReplyResult::BlockNack256;
    case 0x43:
        return byte10 == 0 ? ReplyResult::Reply43Zero : ReplyResult::Reply43Other;
    default:
        return ReplyResult::None;
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const std::size_t bytes = size - 1;
    std::unique_ptr<std::uint8_t[]> message(new std::uint8_t[bytes == 0 ? 1 : bytes]);
    std::memcpy(message.get(), data + 1, bytes);
    const std::int32_t length = chooseLength(data[0], bytes);

    static DeviceLink* link = new DeviceLink; // one for the whole run; decoding keeps no buffers
    link->retryCount = 0;
    link->presetLength = 256;
    std::memset(link->preset, 0xA5, sizeof link->preset);
    const Snapshot before(*link);

    const ReplyResult result = link->decodeFrame(message.get(), length);
    const bool fromDevice = length >= static_cast<std::int32_t>(sizeof DeviceHeader) &&
                            std::memcmp(message.get(), DeviceHeader, sizeof DeviceHeader) == 0;
    const auto at = [&](std::int32_t i) {
        return i < length ? message[static_cast<std::size_t>(i)] : std::uint8_t{0};
    };
    check(result == (fromDevice ? expectedResult(at(9), at(10)) : ReplyResult::None));

    if (result == ReplyResult::BlockNack512 || result == ReplyResult::BlockNack256)
        check(link->retryCount == before.retryCount + 1);
    else
        check(link->retryCount == before.retryCount);
    if (result == ReplyResult::DeviceInfo)
        check(displayForm(link->serialText));
    else
        check(before.sameDeviceInfo(*link));
    if (result == ReplyResult::PresetData && link->presetLength != 0)
        check(link->presetLength == 256 && length == 331);
    else if (result == ReplyResult::PresetData)
        check(std::memcmp(before.preset, link->preset, sizeof before.preset) == 0);
    else
        check(before.samePreset(*link));
    return 0;
}
