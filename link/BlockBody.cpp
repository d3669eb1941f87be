/*
 * Produces any range of a block's body without building the rest. Address and checksum bytes are
 * made singly, whole groups are packed straight into the output, and a group cut by either end of
 * the range goes through a scratch copy.
 */
#include "BlockBody.h"

#include "Packing.h"

#include <algorithm>
#include <cstring>

namespace
{

using namespace Protocol;

// Copies bytes [first, last) of one packed group.
int writeGroupPart(const std::uint8_t* groupData, int first, int last, std::uint8_t* out)
{
    // A full group is packed here so that out receives only the bytes asked for.
    std::uint8_t packed[GroupPackedBytes];
    Packing::packGroup(groupData, packed);
    std::memcpy(out, packed + first, static_cast<std::size_t>(last - first));
    return last - first;
}

} // namespace

namespace BlockBody
{

int write(const BlockGeometry& block, const std::uint8_t* data, std::uint32_t offset, int from,
          int to, std::uint8_t* out)
{
    // A last slice may ask past the end: 264 to 396 of a 323-byte body yields 59 bytes.
    to = std::min(to, block.bodyBytes);
    from = std::max(from, 0);
    if (from >= to)
        return 0;
    const std::uint8_t address[] = {
        static_cast<std::uint8_t>((offset >> AddressLowShift) & DataMask),
        static_cast<std::uint8_t>((offset >> AddressHighShift) & DataMask)};
    int i = from;
    int written = 0;
    for (; i < to && i < BodyChecksumIndex; ++i)
        out[written++] = address[i];
    if (i == BodyChecksumIndex && i < to) {
        // Sums the whole block, even when the range is a single slice.
        out[written++] = Packing::packedChecksum(data, block.groups);
        ++i;
    }

    // A range from 132 gives 129 / 5: group 25, byte 4, so one byte completes it and whole groups
    // start at 26.
    int group = (i - BodyGroupsIndex) / GroupPackedBytes;
    const int within = (i - BodyGroupsIndex) % GroupPackedBytes;
    if (i < to && within != 0) {
        const int last = std::min(GroupPackedBytes, within + (to - i));
        const int n = writeGroupPart(data + group * GroupDataBytes, within, last, out + written);
        written += n;
        i += n;
        ++group;
    }
    if (i < to) {
        const int whole = (to - i) / GroupPackedBytes;
        Packing::packGroups(data + group * GroupDataBytes, whole, out + written);
        written += whole * GroupPackedBytes;
        i += whole * GroupPackedBytes;
        group += whole;
        if (i < to)
            written += writeGroupPart(data + group * GroupDataBytes, 0, to - i, out + written);
    }
    return written;
}

} // namespace BlockBody
