// The instrument's reading and writing of packed groups (four 8-bit bytes in five 7-bit bytes).
#pragma once

#include <cstddef>
#include <cstdint>

namespace sim
{

// Packs length bytes (a multiple of four) into length / 4 * 5 bytes at out.
void packGroups(const std::uint8_t* data, std::size_t length, std::uint8_t* out);
// Unpacks packedLength bytes (a multiple of five) into packedLength / 5 * 4 bytes at out.
void unpackGroups(const std::uint8_t* packed, std::size_t packedLength, std::uint8_t* out);
// Index of the first group whose top-bit byte has any of bits 4 to 6 set, or -1.
int firstBadTopBitByte(const std::uint8_t* packed, std::size_t packedLength);
// The low 7 bits of the sum of the packed bytes.
std::uint8_t packedChecksum(const std::uint8_t* packed, std::size_t packedLength);

} // namespace sim
