// What a well-formed request of the updater looks like, written out here from the protocol so
// that the targets do not check the writer with its own constants.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace fuzzcheck
{

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Header[] = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00};
constexpr std::size_t CommandIndex = 9;
constexpr std::size_t ImageBytes = 0x100000;

// The length every request of this command may have; false for a command that is never sent.
bool lengthFits(std::uint8_t command, std::size_t length);

// Frame header, command, 7-bit payload, F7, and a length that fits the command.
bool wellFormed(const Bytes& message);

// A whole firmware block (single mode) carries the image bytes at its address and their
// checksum; the address names a block that lies inside the image.
bool wholeBlockMatches(const Bytes& message, const std::uint8_t* image);

// A firmware message that carries an address (a whole block, or the last part of a split block)
// names a block that lies inside the image; other messages pass.
bool addressInImage(const Bytes& message);

// Aborts with the message printed, so the fuzzer records the input.
[[noreturn]] void fail(const char* what, const Bytes& message);

} // namespace fuzzcheck
