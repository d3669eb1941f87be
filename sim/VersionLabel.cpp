/*
 * Prints the low byte as major, the bits above as minor: 0x2802 gives 2.40.
 */
#include "VersionLabel.h"

#include "Describe.h"
#include "Wire.h"

namespace sim
{

std::string versionLabel(std::uint16_t version)
{
    const unsigned word = version & wire::VersionMask;
    return describe("%u.%02u", word & 0xFFu, word >> 8);
}

} // namespace sim
