/*
 * Formats printf-style arguments into a string through a fixed buffer; anything past 255
 * characters is cut off.
 */
#include "Describe.h"

#include <cstdarg>
#include <cstdio>

namespace sim
{

std::string describe(const char* format, ...)
{
    char text[256];
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(text, sizeof text, format, arguments);
    va_end(arguments);
    return text;
}

} // namespace sim
