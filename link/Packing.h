// The 7-bit packed groups that carry 8-bit data in SysEx messages: four data bytes become their
// low seven bits and a fifth byte holding the four top bits (bit k is bit 7 of data byte k).
#pragma once

#include "Protocol.h"

#include <cstdint>
#include <cstring>

namespace Packing
{

namespace detail
{

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr bool LittleEndian = false;
#else
constexpr bool LittleEndian = true;
#endif

constexpr std::uint64_t LowBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t TopBitsDown = 0x0101010101010101ULL;
// Multiplying the top bits (bit 0 of every byte) by this gathers those of bytes 0 to 3 in bits
// 24 to 27 and those of bytes 4 to 7 in bits 56 to 59; no two partial products overlap.
constexpr std::uint64_t GatherTopBits = 0x01020408ULL;
constexpr int FirstTopsShift = 24;
constexpr int SecondTopsShift = 56;
constexpr std::uint8_t TopsMask = 0x0F;
constexpr std::uint32_t TopBitsDown32 = 0x01010101u;
// Each byte lane of a 32-bit counter counts one position's top bits, up to 255 groups.
constexpr int GroupsPerCount = 0xFF;

inline void packOne(const std::uint8_t* data, std::uint8_t* out)
{
    std::uint8_t top = 0;
    for (int k = 0; k < Protocol::GroupDataBytes; ++k) {
        out[k] = data[k] & Protocol::DataMask;
        top |= static_cast<std::uint8_t>((data[k] >> Protocol::DataBits) << k);
    }
    out[Protocol::GroupTopBitsIndex] = top;
}

// Two groups from one 8-byte word (little-endian order of the bytes in it).
inline void packPair(const std::uint8_t* data, std::uint8_t* out)
{
    std::uint64_t word;
    std::memcpy(&word, data, sizeof word);
    const std::uint64_t low = word & LowBits;
    const std::uint64_t tops = ((word >> Protocol::DataBits) & TopBitsDown) * GatherTopBits;
    std::uint8_t lowBytes[sizeof low];
    std::memcpy(lowBytes, &low, sizeof low);
    std::memcpy(out, lowBytes, Protocol::GroupDataBytes);
    out[Protocol::GroupTopBitsIndex] =
        static_cast<std::uint8_t>((tops >> FirstTopsShift) & TopsMask);
    std::memcpy(out + Protocol::GroupPackedBytes, lowBytes + Protocol::GroupDataBytes,
                Protocol::GroupDataBytes);
    out[Protocol::GroupPackedBytes + Protocol::GroupTopBitsIndex] =
        static_cast<std::uint8_t>((tops >> SecondTopsShift) & TopsMask);
}

} // namespace detail

inline void packGroup(const std::uint8_t* data, std::uint8_t* out)
{
    detail::packOne(data, out);
}

// Packs groups * 4 data bytes into groups * 5 bytes.
inline void packGroups(const std::uint8_t* data, int groups, std::uint8_t* out)
{
    int g = 0;
    if constexpr (detail::LittleEndian) {
        for (; g + 2 <= groups; g += 2)
            detail::packPair(data + g * Protocol::GroupDataBytes,
                             out + g * Protocol::GroupPackedBytes);
    }
    for (; g < groups; ++g)
        detail::packOne(data + g * Protocol::GroupDataBytes, out + g * Protocol::GroupPackedBytes);
}

// The low seven bits of the sum of every packed byte the data gives, without packing it. A
// packed group sums to its data bytes less 128 for every top bit, plus its top-bit byte; modulo
// 128 that is the sum of the data bytes plus the top-bit bytes, and both are plain sums.
inline std::uint8_t packedChecksum(const std::uint8_t* data, int groups)
{
    unsigned sum = 0;
    for (int start = 0; start < groups; start += detail::GroupsPerCount) {
        const int end =
            groups - start < detail::GroupsPerCount ? groups : start + detail::GroupsPerCount;
        std::uint32_t topCounts = 0;
        for (int g = start; g < end; ++g) {
            const std::uint8_t* group = data + g * Protocol::GroupDataBytes;
            std::uint32_t word;
            std::memcpy(&word, group, sizeof word);
            topCounts += (word >> Protocol::DataBits) & detail::TopBitsDown32;
            sum += unsigned{group[0]} + group[1] + group[2] + group[3];
        }
        for (int k = 0; k < Protocol::GroupDataBytes; ++k) {
            const int lane = detail::LittleEndian ? k : Protocol::GroupDataBytes - 1 - k;
            sum += ((topCounts >> (8 * lane)) & 0xFFu) << k;
        }
    }
    return static_cast<std::uint8_t>(sum & Protocol::ChecksumMask);
}

} // namespace Packing
