#include "CutFrame.h"

#include "Wire.h"

#include <algorithm>
#include <iterator>

namespace cutrelay
{

namespace
{
// F0, the maker identifier and the device byte: what every reply of the instrument starts with.
constexpr std::size_t ReplyPrefixBytes = sim::wire::DeviceByteOffset + 1;
} // namespace

std::size_t bytesToDecide()
{
    return sim::wire::CommandOffset + 1;
}

Bytes cutFrameBefore(const Bytes& replyStart)
{
    if (replyStart.size() < bytesToDecide() ||
        !std::equal(std::begin(sim::wire::Header), std::begin(sim::wire::Header) + ReplyPrefixBytes,
                    replyStart.begin()))
        return {};
    if (replyStart[sim::wire::CommandOffset] == sim::wire::IdentifyReply)
        return Bytes(replyStart.begin(),
                     replyStart.begin() + static_cast<std::ptrdiff_t>(sim::wire::VersionOffset));
    Bytes cut(std::begin(sim::wire::Header), std::end(sim::wire::Header));
    cut.push_back(sim::wire::BlockDone);
    return cut;
}

} // namespace cutrelay
