// The serial number as the updater's window shows it, so that a user can match the two.
#pragma once

#include <cstdint>
#include <string>

namespace sim
{

// Serial numbers have 28 bits.
constexpr std::uint32_t MaxSerial = 0x0FFFFFFF;

// "ddd-ddd-ddd": six of the nine decimal digits and three check digits that give back the rest.
std::string serialLabel(std::uint32_t serial);

} // namespace sim
