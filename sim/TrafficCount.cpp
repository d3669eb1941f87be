/*
 * Sorts messages by their command byte; whatever fails the frame test in count() raises only the
 * total, and other() is the difference.
 */
#include "TrafficCount.h"

#include "Wire.h"

#include <algorithm>
#include <numeric>

namespace sim
{

using namespace wire;

namespace
{

constexpr std::size_t FrameStartBytes = DeviceByteOffset + 1;
constexpr std::size_t ShortestFrame = CommandOffset + 2;

} // namespace

void TrafficCount::count(const std::uint8_t* message, std::size_t length)
{
    ++total_;
    // The length test comes first, so the reads after it stay inside the message. Bytes 5 to 8 are
    // not compared: an identify reply carries its serial there.
    const bool ours = length >= ShortestFrame && message[length - 1] == SysExEnd &&
                      std::equal(Header, Header + FrameStartBytes, message) &&
                      (message[CommandOffset] & ~DataMask) == 0;
    if (ours)
        ++byCommand_[message[CommandOffset]];
}

std::uint64_t TrafficCount::with(std::uint8_t commandOrReply) const
{
    return commandOrReply < DataValues ? byCommand_[commandOrReply] : 0;
}

std::uint64_t TrafficCount::withAnyOf(std::uint8_t first, std::uint8_t last) const
{
    // A range reaching past 0x7F ends there.
    std::uint64_t sum = 0;
    for (unsigned byte = first; byte <= last && byte < DataValues; ++byte)
        sum += byCommand_[byte];
    return sum;
}

std::uint64_t TrafficCount::other() const
{
    return total_ - std::accumulate(byCommand_.begin(), byCommand_.end(), std::uint64_t{0});
}

} // namespace sim
