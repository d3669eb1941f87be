// The body of a firmware block: address low, address high, checksum, then the block's data as
// packed groups. Split mode cuts it into slices, so any range of it can be written on its own.
#pragma once

#include "Protocol.h"

#include <cstdint>

namespace BlockBody
{

// True when the block of this size at this image offset lies wholly inside the image.
constexpr bool fitsImage(const Protocol::BlockGeometry& block, std::uint32_t offset)
{
    return offset <= Protocol::ImageBytes && block.blockBytes <= Protocol::ImageBytes - offset;
}

// Writes body bytes [from, to) of the block whose data (block.blockBytes bytes) starts at data
// and whose image offset is offset; returns the number written. Reads only the block's data.
int write(const Protocol::BlockGeometry& block, const std::uint8_t* data, std::uint32_t offset,
          int from, int to, std::uint8_t* out);

} // namespace BlockBody
