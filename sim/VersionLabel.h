// A firmware version word as the instrument shows it: major, a dot, two minor digits ("2.40").
#pragma once

#include <cstdint>
#include <string>

namespace sim
{

std::string versionLabel(std::uint16_t version);

} // namespace sim
