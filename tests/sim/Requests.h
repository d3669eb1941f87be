// Requests as the updater sends them, built by the tests' own hand: the instrument under test
// must not check itself with its own packing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace simtest
{

using Bytes = std::vector<std::uint8_t>;

// These bytes stand at offset 9 of a frame. Block512 and Block256 also close a split block, so
// with either of them the length tells a whole block from a last part.
constexpr std::uint8_t Identify = 0x00, RequestPreset = 0x01, WritePreset = 0x02;
constexpr std::uint8_t Block512 = 0x04, Block256 = 0x05;
constexpr std::uint8_t Part1 = 0x06, Part2 = 0x07, Part3 = 0x08, Part4 = 0x09;
constexpr std::uint8_t Done = 0x24, PartTaken = 0x25, Reject512 = 0x26, Reject256 = 0x27;
constexpr std::uint8_t PresetReply = 0x21, PresetAck = 0x22;

// Ten header bytes come first, so the payload starts at offset 10 and a message is 11 bytes longer
// than its payload.
inline Bytes frame(std::uint8_t command, const Bytes& payload = {})
{
    Bytes message = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, command};
    message.insert(message.end(), payload.begin(), payload.end());
    message.push_back(0xF7);
    return message;
}

inline Bytes reply(std::uint8_t replyByte)
{
    return frame(replyByte);
}

inline Bytes pack(const Bytes& data)
{
    // Four bytes become five: their low seven bits, then a byte whose bit k is the top bit of byte
    // k. FF FF FF FF gives 7F 7F 7F 7F 0F, and 256 bytes give 320. A tail shorter than four bytes
    // is left out.
    Bytes packed;
    for (std::size_t i = 0; i + 4 <= data.size(); i += 4) {
        std::uint8_t top = 0;
        for (std::size_t k = 0; k < 4; ++k) {
            packed.push_back(data[i + k] & 0x7F);
            if (data[i + k] & 0x80)
                top |= static_cast<std::uint8_t>(1 << k);
        }
        packed.push_back(top);
    }
    return packed;
}

// Address low, address high, checksum, packed data.
inline Bytes blockBody(std::uint32_t byteAddress, const Bytes& data)
{
    const Bytes packed = pack(data);
    unsigned sum = 0;
    for (std::uint8_t b : packed)
        sum += b;
    // The address counts 256-byte units in two seven-bit halves: 0x80000 gives 0x00, 0x10.
    Bytes body = {static_cast<std::uint8_t>((byteAddress >> 8) & 0x7F),
                  static_cast<std::uint8_t>((byteAddress >> 15) & 0x7F),
                  static_cast<std::uint8_t>(sum & 0x7F)};
    body.insert(body.end(), packed.begin(), packed.end());
    return body;
}

inline std::uint8_t wholeCommand(std::size_t blockBytes)
{
    return blockBytes == 512 ? Block512 : Block256;
}

inline Bytes wholeBlock(std::uint32_t byteAddress, const Bytes& data)
{
    return frame(wholeCommand(data.size()), blockBody(byteAddress, data));
}

// The part messages of a split block in the order they are sent: slices 1.. first, slice 0
// (with address and checksum) last.
inline std::vector<Bytes> splitBlock(std::uint32_t byteAddress, const Bytes& data)
{
    const Bytes body = blockBody(byteAddress, data);
    const std::uint8_t partCommands[] = {Part1, Part2, Part3, Part4};
    std::vector<Bytes> parts;
    // 256 data bytes make a body of 323, cut into 132, 132 and 59; 512 make 643, cut into four
    // slices of 132 and one of 115. A longer body would run past partCommands.
    for (std::size_t slice = 1; slice * 132 < body.size(); ++slice) {
        const auto begin = body.begin() + static_cast<std::ptrdiff_t>(slice * 132);
        const auto end = slice * 132 + 132 < body.size() ? begin + 132 : body.end();
        parts.push_back(frame(partCommands[slice - 1], Bytes(begin, end)));
    }
    parts.push_back(frame(wholeCommand(data.size()), Bytes(body.begin(), body.begin() + 132)));
    return parts;
}

inline Bytes blockData(std::size_t blockBytes, std::uint32_t seed)
{
    // The same seed gives the same bytes; unsigned arithmetic wraps, so no seed overflows.
    Bytes data(blockBytes);
    std::uint32_t x = seed * 2654435761u + 1;
    for (std::uint8_t& b : data) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    return data;
}

} // namespace simtest
