// printf-style formatting of the instrument's violation descriptions.
#pragma once

#include <string>

namespace sim
{

std::string describe(const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

} // namespace sim
