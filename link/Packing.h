// The 7-bit packed groups that carry 8-bit data in SysEx messages.
#pragma once

#include "Protocol.h"

#include <cstdint>
#include <cstring>

namespace Packing
{

// Four data bytes become their low seven bits and a fifth byte holding the four top bits (bit k
// is bit 7 of data byte k).
inline void packGroup(const std::uint8_t* data, std::uint8_t* out)
{
    std::uint8_t low[Protocol::GroupDataBytes];
    std::uint8_t top = 0;
    for (int k = 0; k < Protocol::GroupDataBytes; ++k) {
        low[k] = data[k] & Protocol::DataMask;
        top |= static_cast<std::uint8_t>((data[k] >> Protocol::DataBits) << k);
    }
    std::memcpy(out, low, sizeof low);
    out[Protocol::GroupTopBitsIndex] = top;
}

inline void packGroups(const std::uint8_t* data, int groups, std::uint8_t* out)
{
    for (int g = 0; g < groups; ++g)
        packGroup(data + g * Protocol::GroupDataBytes, out + g * Protocol::GroupPackedBytes);
}

// The low seven bits of the sum of every packed byte the data gives, without packing it.
inline std::uint8_t packedChecksum(const std::uint8_t* data, int groups)
{
    unsigned sum = 0;
    const int bytes = groups * Protocol::GroupDataBytes;
    for (int i = 0; i < bytes; ++i) {
        const unsigned top = data[i] >> Protocol::DataBits;
        sum += (data[i] & Protocol::DataMask) + (top << (i % Protocol::GroupDataBytes));
    }
    return static_cast<std::uint8_t>(sum & Protocol::ChecksumMask);
}

} // namespace Packing
