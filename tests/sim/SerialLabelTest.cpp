// The serial as the simulated instrument prints it must be the form the window shows; the
// expected texts are worked out by hand from the digits.
#include "SerialLabel.h"

#include <gtest/gtest.h>

namespace
{

TEST(SerialLabel, MatchesTheWindowsCheckDigitForm)
{
    const struct {
        std::uint32_t serial;
        const char* label;
    } cases[] = {
        {123456789, "612-939-467"},
        {0, "000-000-000"},
        {1, "000-100-000"},
        {sim::MaxSerial, "529-580-454"},           // 268435455
        {sim::MaxSerial + 1u + 1u, "000-100-000"}, // bits above the 28 are no part of it
    };
    for (const auto& c : cases)
        EXPECT_EQ(sim::serialLabel(c.serial), c.label) << c.serial;
}

} // namespace
