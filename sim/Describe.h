// printf-style formatting of the instrument's violation descriptions.
#pragma once

#include <string>

namespace sim
{

std::string describe(const char* format, ...)
#if defined(__MINGW32__) && !defined(__clang__)
    // MinGW-w64's own printf (the library's build asks for it), which knows %zu.
    __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
    __attribute__((format(printf, 1, 2)))
#endif
    ;

} // namespace sim
