/*
 * Decides whether a message has the framing, length and packed contents expected of its command.
 * wellFormed has to pass first: the block checks index into the message without testing its size
 * and count on 7-bit bytes. They decode the address and, for whole blocks, compare the unpacked
 * payload and its checksum with the image.
 */
#include "FrameCheck.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace fuzzcheck
{

namespace
{

constexpr std::size_t WholeBlock256 = 334;
constexpr std::size_t WholeBlock512 = 654;
constexpr std::size_t PartLong = 143;
constexpr std::size_t Part2Short = 70;
constexpr std::size_t Part4 = 126;
constexpr std::size_t BodyIndex = 10;
constexpr std::size_t GroupsIndex = 13;

// Two 7-bit digits count 256-byte units, low digit first: 0x05, 0x01 give 0x500 + 0x8000 = 0x8500.
std::size_t blockCursor(const Bytes& message)
{
    return (std::size_t{message[BodyIndex]} << 8) | (std::size_t{message[BodyIndex + 1]} << 15);
}

// Bit k of the group's fifth byte is the top bit of byte k: 0x34 at k = 1 with a fifth byte of
// 0x02 gives 0xB4.
std::uint8_t unpackByte(const std::uint8_t* group, int k)
{
    return static_cast<std::uint8_t>(group[k] | (((group[4] >> k) & 1) << 7));
}

} // namespace

bool lengthFits(std::uint8_t command, std::size_t length)
{
    switch (command) {
    case 0x00:
        return length == 11;
    case 0x01:
        return length == 13;
    case 0x02:
        return length == 333;
    case 0x04:
        return length == WholeBlock512 || length == PartLong;
    case 0x05:
        return length == WholeBlock256 || length == PartLong;
    case 0x06:
    case 0x08:
        return length == PartLong;
    case 0x07:
        return length == PartLong || length == Part2Short;
    case 0x09:
        return length == Part4;
    default:
        return false;
    }
}

bool wellFormed(const Bytes& message)
{
    if (message.size() < BodyIndex + 1)
        return false;
    if (std::memcmp(message.data(), Header, sizeof Header) != 0)
        return false;
    if (!lengthFits(message[CommandIndex], message.size()))
        return false;
    // F0 and F7 have the top bit set, so the first and last bytes are left out.
    for (std::size_t i = 1; i + 1 < message.size(); ++i) {
        if (message[i] & 0x80)
            return false;
    }
    return message.back() == 0xF7;
}

bool wholeBlockMatches(const Bytes& message, const std::uint8_t* image)
{
    // 13 bytes up to the groups, 64 groups of 5 and the F7 make 334; 128 groups make 654.
    const std::size_t blockBytes = message.size() == WholeBlock256 ? 256 : 512;
    const std::size_t cursor = blockCursor(message);
    if (cursor + blockBytes > ImageBytes)
        return false;
    unsigned sum = 0;
    for (std::size_t g = 0; g < blockBytes / 4; ++g) {
        const std::uint8_t* group = &message[GroupsIndex + 5 * g];
        for (int k = 0; k < 5; ++k)
            sum += group[k];
        // Four data bytes need only four top bits, so bits 4 to 6 must be clear.
        if (group[4] & 0x70)
            return false;
        for (int k = 0; k < 4; ++k) {
            if (unpackByte(group, k) != image[cursor + 4 * g + static_cast<std::size_t>(k)])
                return false;
        }
    }
    return message[BodyIndex + 2] == (sum & 0x7F);
}

bool addressInImage(const Bytes& message)
{
    const std::uint8_t command = message[CommandIndex];
    if (command != 0x04 && command != 0x05)
        return true;
    const std::size_t blockBytes = command == 0x04 ? 512 : 256;
    return blockCursor(message) + blockBytes <= ImageBytes;
}

void fail(const char* what, const Bytes& message)
{
    std::fprintf(stderr, "%s (%zu bytes):", what, message.size());
    for (std::size_t i = 0; i < message.size() && i < 32; ++i)
        std::fprintf(stderr, " %02X", message[i]);
    std::fprintf(stderr, "%s\n", message.size() > 32 ? " ..." : "");
    std::abort();
}

} // namespace fuzzcheck
