// The firmware version words the tests give the simulated instrument, as it reports them in its
// identify reply (minor version in the high byte): the mode of the update follows from them.
#pragma once

#include "SimulatedInstrument.h"

#include <cstdint>

namespace testsupport
{

constexpr std::uint16_t SingleModeVersion = 0x0902; // 2.09: whole blocks
constexpr std::uint16_t SplitModeVersion = 0x0A02;  // 2.10: blocks in parts

inline sim::SimulatedInstrument::Identity withVersion(std::uint16_t version)
{
    sim::SimulatedInstrument::Identity identity;
    identity.firmwareVersion = version;
    return identity;
}

inline sim::SimulatedInstrument::Identity modeIdentity(bool split)
{
    return withVersion(split ? SplitModeVersion : SingleModeVersion);
}

} // namespace testsupport
