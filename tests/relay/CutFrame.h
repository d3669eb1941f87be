// The frame without its F7 that goes just before one of the instrument's replies, the way Wine's
// WinMM then joins both in one buffer: before an identify reply a copy of it cut off before its
// version, before any other reply an acceptance (header and BlockDone) cut off before its F7.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cutrelay
{

using Bytes = std::vector<std::uint8_t>;

// How much of a SysEx message must be known to tell whether, and which, cut frame goes first.
std::size_t bytesToDecide();
// The cut frame for a SysEx message that starts with these bytes (at least bytesToDecide() of
// them, or all of a shorter message); empty when it is not one of the instrument's replies.
Bytes cutFrameBefore(const Bytes& replyStart);

} // namespace cutrelay
