// Figures from kelvane-sim's report, read by the label before them.
#pragma once

#include <string>

namespace testsupport
{

// The number after the label, or -1 when the report has no such line.
inline long long reportNumber(const std::string& report, const std::string& label)
{
    const std::size_t at = report.find(label);
    if (at == std::string::npos)
        return -1;
    return std::stoll(report.substr(at + label.size()));
}

} // namespace testsupport
