/*
 * Turns 8-bit data into bytes that can travel inside SysEx, and back. Packing and unpacking are
 * exact inverses over whole groups; the other two functions inspect packed bytes without unpacking
 * them.
 */
#include "PackedGroups.h"

#include "Wire.h"

namespace sim
{

using namespace wire;

void packGroups(const std::uint8_t* data, std::size_t length, std::uint8_t* out)
{
    // Only whole groups are packed; one to three bytes left at the end are ignored.
    for (std::size_t in = 0; in + GroupDataBytes <= length; in += GroupDataBytes) {
        std::uint8_t topBits = 0;
        for (std::size_t k = 0; k < GroupDataBytes; ++k) {
            *out++ = data[in + k] & DataMask;
            // Bit k holds the top bit of byte k: 00 00 80 00 packs to 00 00 00 00 04.
            topBits |= static_cast<std::uint8_t>((data[in + k] >> 7) << k);
        }
        *out++ = topBits;
    }
}

void unpackGroups(const std::uint8_t* packed, std::size_t packedLength, std::uint8_t* out)
{
    for (std::size_t g = 0; g + GroupBytes <= packedLength; g += GroupBytes) {
        const std::uint8_t topBits = packed[g + GroupDataBytes];
        for (std::size_t k = 0; k < GroupDataBytes; ++k)
            *out++ = static_cast<std::uint8_t>(packed[g + k] | (((topBits >> k) & 1) << 7));
    }
}

int firstBadTopBitByte(const std::uint8_t* packed, std::size_t packedLength)
{
    // The mask comes to 0x70, so bit 7 is not looked at here.
    for (std::size_t g = 0; g + GroupBytes <= packedLength; g += GroupBytes)
        if (packed[g + GroupDataBytes] & ~TopBitsMask & DataMask)
            return static_cast<int>(g / GroupBytes);
    return -1;
}

std::uint8_t packedChecksum(const std::uint8_t* packed, std::size_t packedLength)
{
    unsigned sum = 0;
    for (std::size_t i = 0; i < packedLength; ++i)
        sum += packed[i];
    return static_cast<std::uint8_t>(sum & DataMask);
}

} // namespace sim
