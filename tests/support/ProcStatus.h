// The process's own memory figures from /proc/self/status, for the soak test and the memory
// benchmark.
#pragma once

#include <fstream>
#include <string>

namespace procstatus
{

// A field in KiB (VmRSS, VmHWM), or -1 where there is none.
inline long kib(const std::string& field)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, field.size() + 1, field + ":") == 0)
            return std::stol(line.substr(field.size() + 1));
    }
    return -1;
}

} // namespace procstatus
