// Messages by kind as they cross the wire: only a whole frame of ours counts by its byte 9.
#include "TrafficCount.h"
#include "Requests.h"

#include <gtest/gtest.h>

using namespace simtest;

TEST(TrafficCount, OnlyWholeFramesOfOursCountByTheirCommand)
{
    // The near misses each break one thing: 0x24 sits at byte 9 but the closing 0xF7 is absent,
    // byte 3 is 0x23 instead of 0x22, byte 4 is 0x03 instead of 0x02, or byte 9 has its high bit
    // set.
    const struct {
        const char* name;
        Bytes message;
        int command; // -1: other
    } cases[] = {
        {"Identify", frame(Identify), Identify},
        {"Acceptance", reply(Done), Done},
        {"Rejection", reply(Reject512), Reject512},
        {"WholeBlock", wholeBlock(0, blockData(256, 1)), Block256},
        {"CutOffFrame", Bytes{0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24}, -1},
        {"OtherMaker", Bytes{0xF0, 0x00, 0x11, 0x23, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24, 0xF7}, -1},
        {"OtherDevice", Bytes{0xF0, 0x00, 0x11, 0x22, 0x03, 0x00, 0x00, 0x00, 0x00, 0x24, 0xF7},
         -1},
        {"StatusByteForCommand",
         Bytes{0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0xA4, 0xF7}, -1},
        {"ChannelMessage", Bytes{0x90, 0x3C, 0x64}, -1},
        {"RealTime", Bytes{0xF8}, -1},
        {"Empty", Bytes{}, -1},
    };
    // Sums over all rows, while a fresh counter per row ties a miscount to its message.
    sim::TrafficCount total;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim::TrafficCount one;
        one.count(c.message);
        total.count(c.message);
        // Even the empty message adds one to the total.
        EXPECT_EQ(one.total(), 1u);
        EXPECT_EQ(one.other(), c.command < 0 ? 1u : 0u);
        if (c.command >= 0) {
            EXPECT_EQ(one.with(static_cast<std::uint8_t>(c.command)), 1u);
            EXPECT_EQ(one.withAnyOf(0x00, 0x7F), 1u);
        }
    }
    EXPECT_EQ(total.total(), std::size(cases));
    EXPECT_EQ(total.withAnyOf(Done, Reject512), 2u);
    // Reject512 was counted, so this also requires it to lie outside the range starting at
    // Reject256.
    EXPECT_EQ(total.withAnyOf(Reject256, 0x7F), 0u);
    // The 0xA4 frame must land in other(), not under its byte 9.
    EXPECT_EQ(total.with(0xA4), 0u);
    // Eleven messages less the four with a command; a new -1 row raises this number.
    EXPECT_EQ(total.other(), 7u);
}
