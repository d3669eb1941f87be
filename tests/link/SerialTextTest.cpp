// The serial number's display form: nine digits with three check digits, hyphens at 3 and 7.
// The decoder here is the test's own: it reads the text back to the number.
#include "DeviceLink.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace
{

// Text "P0 P1 P2 - P3 P4 P5 - P6 P7 P8" holds d5 d0 c2, d8 d2 c3, d3 c1 d6, with
// c1 = d0 + d4, c2 = d3 + d7, c3 = d6 + d1 (modulo 10).
std::optional<std::uint32_t> decodeSerialText(const std::string& text)
{
    if (text.size() != 11 || text[3] != '-' || text[7] != '-')
        return std::nullopt;
    int p[9] = {};
    int n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 3 || i == 7)
            continue;
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        p[n++] = text[i] - '0';
    }
    int d[9];
    d[5] = p[0];
    d[0] = p[1];
    d[8] = p[3];
    d[2] = p[4];
    d[3] = p[6];
    d[6] = p[8];
    d[7] = (p[2] - d[3] + 10) % 10;
    d[1] = (p[5] - d[6] + 10) % 10;
    d[4] = (p[7] - d[0] + 10) % 10;
    std::uint32_t value = 0;
    for (int digit : d)
        value = value * 10 + static_cast<std::uint32_t>(digit);
    return value;
}

std::string text(std::uint32_t serial)
{
    return DeviceLink::serialDisplayText(serial).toStdString();
}

const std::uint32_t Serials[] = {0,
                                 1,
                                 2,
                                 9,
                                 10,
                                 99,
                                 123456789,
                                 100000000,
                                 200000000,
                                 268435455,
                                 987654321 & 0x0FFFFFFF,
                                 10000,
                                 55555555};

TEST(SerialText, Golden)
{
    EXPECT_EQ(text(0), "000-000-000");
    EXPECT_EQ(text(1), "000-100-000");
    EXPECT_EQ(text(123456789), "612-939-467");
    EXPECT_EQ(text(268435455), "529-580-454");
}

TEST(SerialText, ShapeAndRoundTrip)
{
    for (std::uint32_t serial : Serials) {
        const QString q = DeviceLink::serialDisplayText(serial);
        EXPECT_EQ(q.size(), 11);
        const std::string t = q.toStdString();
        EXPECT_EQ(t[3], '-');
        EXPECT_EQ(t[7], '-');
        EXPECT_EQ(decodeSerialText(t), serial) << t;
    }
}

TEST(SerialText, NeighboursDiffer)
{
    // The text determines all nine digits, so no two serials share one.
    std::set<std::string> seen;
    for (std::uint32_t serial = 0; serial < 20000; ++serial)
        EXPECT_TRUE(seen.insert(text(serial)).second) << serial;
    for (std::uint32_t serial = 268435455 - 20000; serial <= 268435455; ++serial)
        EXPECT_EQ(decodeSerialText(text(serial)), serial);
}

TEST(SerialText, AChangedCharacterIsAnotherSerial)
{
    for (std::uint32_t serial : Serials) {
        const std::string original = text(serial);
        for (std::size_t i = 0; i < original.size(); ++i) {
            if (i == 3 || i == 7)
                continue;
            for (char c = '0'; c <= '9'; ++c) {
                if (c == original[i])
                    continue;
                std::string changed = original;
                changed[i] = c;
                const auto decoded = decodeSerialText(changed);
                ASSERT_TRUE(decoded.has_value());
                EXPECT_NE(*decoded, serial) << original << " -> " << changed;
            }
        }
    }
}

TEST(SerialText, OnlyTwentyEightBitsAreASerial)
{
    EXPECT_EQ(text(0xF0000000u | 123456789u), text(123456789u));
    EXPECT_EQ(text(0xFFFFFFFFu), text(268435455u));
}

} // namespace
