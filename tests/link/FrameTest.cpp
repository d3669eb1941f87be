// The frame, the packing and the three simple requests, against golden bytes.
#include "LinkFixture.h"
#include "Packing.h"

#include <array>

namespace
{

// Compares the exact bytes DeviceLink produces with messages built by hand from a ten-byte header,
// a body and the closing 0xF7. The Frame tests call the static functions on local buffers. The
// Requests tests send through a port open on the fake platform and read back with takeOne(), which
// also fails when a call sends no message or several.
const Bytes Header(std::uint8_t command)
{
    return {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, command};
}

Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes repeat(const Bytes& unit, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

TEST(Frame, HeaderIsTenBytesWithTheCommandLast)
{
    std::array<std::uint8_t, 12> buffer;
    // Two spare bytes follow the header's ten, so an overrun by one stays inside the array and
    // replaces the 0xAA.
    buffer.fill(0xAA);
    EXPECT_EQ(DeviceLink::writeHeader(buffer.data(), 0x09), 10);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 10), Header(0x09));
    EXPECT_EQ(buffer[10], 0xAA) << "the header writes nothing past byte 9";
}

TEST(Frame, PackingTable)
{
    struct Case {
        std::array<std::uint8_t, 4> data;
        std::array<std::uint8_t, 5> packed;
    };
    // The low seven bits stay in place and the top bit of byte i becomes bit i of the fifth byte.
    // In the first row bytes 0 and 2 have it set, giving 1 + 4 = 0x05.
    const Case cases[] = {
        {{0x80, 0x01, 0xFF, 0x7F}, {0x00, 0x01, 0x7F, 0x7F, 0x05}},
        {{0x12, 0x34, 0x56, 0x7F}, {0x12, 0x34, 0x56, 0x7F, 0x00}},
        {{0xFF, 0xFF, 0xFF, 0xFF}, {0x7F, 0x7F, 0x7F, 0x7F, 0x0F}},
        {{0x00, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x00}},
        {{0x00, 0x80, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x00, 0x02}},
        {{0x00, 0x00, 0x00, 0x81}, {0x00, 0x00, 0x00, 0x01, 0x08}},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, 5> out{};
        Packing::packGroup(c.data.data(), out.data());
        EXPECT_EQ(out, c.packed);
        std::array<std::uint8_t, 4> back{};
        EXPECT_EQ(DeviceLink::unpackGroups(5, out.data(), back.data()), 4);
        EXPECT_EQ(back, c.data) << "unpacking reverses packing";
    }
}

using Requests = LinkFixture;

TEST_F(Requests, IdentifyIsElevenBytes)
{
    link.sendIdentify();
    EXPECT_EQ(takeOne(), Bytes({0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7}));
}

TEST_F(Requests, RequestPresetMasksProgramAndBank)
{
    struct Case {
        std::uint8_t program, bank, programByte, bankByte;
    };
    // The program keeps seven bits and the bank four: 130 is 0x82 and goes out as 0x02, 17 is 0x11
    // and goes out as 0x01.
    const Case cases[] = {
        {130, 17, 0x02, 0x01}, {0, 0, 0x00, 0x00}, {127, 15, 0x7F, 0x0F}, {255, 255, 0x7F, 0x0F}};
    for (const Case& c : cases) {
        link.requestPreset(c.program, c.bank);
        EXPECT_EQ(takeOne(), concat(Header(0x01), {c.programByte, c.bankByte, 0xF7}))
            << int(c.program) << "/" << int(c.bank);
    }
}

TEST_F(Requests, SendPresetPacksThePreset)
{
    struct Case {
        std::uint8_t fill;
        Bytes group;
    };
    const Case cases[] = {{0xFF, {0x7F, 0x7F, 0x7F, 0x7F, 0x0F}}, {0x00, {0, 0, 0, 0, 0}}};
    for (const Case& c : cases) {
        std::fill(std::begin(link.preset), std::end(link.preset), c.fill);
        link.sendPreset(130, 17);
        // Ten header bytes, two for program and bank, 64 groups of five for the 256 preset bytes,
        // and 0xF7 make 333.
        const Bytes expected =
            concat(concat(Header(0x02), {0x02, 0x01}), concat(repeat(c.group, 64), {0xF7}));
        const Bytes sent = takeOne();
        EXPECT_EQ(sent.size(), 333u);
        EXPECT_EQ(sent, expected) << "fill " << int(c.fill);
    }
}

TEST_F(Requests, SendPresetKeepsByteOrderWithinGroups)
{
    for (int i = 0; i < 256; ++i)
        link.preset[i] = static_cast<std::uint8_t>(i);
    link.sendPreset(1, 2);
    const Bytes sent = takeOne();
    // A shorter message must stop the test here, because the slices below reach offset 176.
    ASSERT_EQ(sent.size(), 333u);
    // Group 0 is 00 01 02 03 00; group 32 (bytes 128 to 131) has every top bit set.
    EXPECT_EQ(Bytes(sent.begin() + 12, sent.begin() + 17), Bytes({0, 1, 2, 3, 0}));
    // 32 groups of five put this one 160 bytes after the first. 0x80 to 0x83 keep 0 to 3, and
    // their four top bits make 0x0F.
    EXPECT_EQ(Bytes(sent.begin() + 12 + 160, sent.begin() + 17 + 160),
              Bytes({0x00, 0x01, 0x02, 0x03, 0x0F}));
}

TEST_F(Requests, SendingWithNoOutputOpenChangesNothing)
{
    link.port.close();
    // Drops the calls that close() itself made, which would otherwise fail the empty check below.
    fakewinmm::clearCalls();
    link.preset[0] = 0x5A;
    link.sendIdentify();
    link.requestPreset(1, 1);
    link.sendPreset(1, 1);
    EXPECT_TRUE(takeSent().empty());
    EXPECT_TRUE(fakewinmm::calls().empty()) << "no platform call without an open output";
    EXPECT_EQ(link.preset[0], 0x5A);
    EXPECT_EQ(link.presetLength, 0);
    EXPECT_EQ(link.retryCount, 0);
    EXPECT_TRUE(link.serialText.isEmpty());
}

} // namespace
