// Reply decoding: the reply table, the identify and preset replies, and the received buffer.
#include "LinkFixture.h"

#include <array>
#include <cstring>
#include <initializer_list>
#include <memory>

namespace
{

// Builds a frame as the decoder expects it: five prefix bytes, four data bytes, the reply byte at
// index 9, the payload from index 10 and 0xF7. With no payload, byte 10 is the closing 0xF7
// itself.
Bytes reply(std::uint8_t replyByte, Bytes payload = {}, Bytes data = {0, 0, 0, 0})
{
    Bytes m = {0xF0, 0x00, 0x11, 0x22, 0x02};
    m.insert(m.end(), data.begin(), data.end());
    m.push_back(replyByte);
    m.insert(m.end(), payload.begin(), payload.end());
    m.push_back(0xF7);
    return m;
}

ReplyResult decode(DeviceLink& link, const Bytes& m)
{
    return link.decodeFrame(m.data(), static_cast<std::int32_t>(m.size()));
}

// A snapshot of the link's decoded state, taken before a message and compared after it to show
// that nothing was touched.
struct Fields {
    std::int32_t retryCount;
    std::uint32_t serialNumber;
    std::int32_t firmwareVersion;
    QString serialText;
    std::int32_t presetLength;
    Bytes preset;
    bool splitMode;
    bool operator==(const Fields& o) const
    {
        return retryCount == o.retryCount && serialNumber == o.serialNumber &&
               firmwareVersion == o.firmwareVersion && serialText == o.serialText &&
               presetLength == o.presetLength && preset == o.preset && splitMode == o.splitMode;
    }
};

Fields fields(const DeviceLink& link)
{
    return {link.retryCount,      link.serialNumber,
            link.firmwareVersion, link.serialText,
            link.presetLength,    Bytes(std::begin(link.preset), std::end(link.preset)),
            link.splitMode};
}

TEST(Decoding, EveryReplyByte)
{
    for (int b = 0; b < 256; ++b) {
        DeviceLink link;
        const auto replyByte = static_cast<std::uint8_t>(b);
        ReplyResult expected = ReplyResult::None;
        int retries = 0;
        switch (b) {
        case 0x20:
            expected = ReplyResult::DeviceInfo;
            break;
        case 0x21:
            expected = ReplyResult::PresetData;
            break;
        case 0x22:
            expected = ReplyResult::PresetAck;
            break;
        case 0x23:
            expected = ReplyResult::Reply23;
            break;
        case 0x24:
            expected = ReplyResult::BlockAck24;
            break;
        case 0x25:
            expected = ReplyResult::BlockAck25;
            break;
        case 0x26:
            expected = ReplyResult::BlockNack512;
            retries = 1;
            break;
        case 0x27:
            expected = ReplyResult::BlockNack256;
            retries = 1;
            break;
        case 0x43:
            expected = ReplyResult::Reply43Zero;
            break;
        default:
            break;
        }
        const Fields before = fields(link);
        // The zero payload byte is what makes 0x43 come out as Reply43Zero.
        EXPECT_EQ(decode(link, reply(replyByte, {0x00})), expected) << "reply byte " << b;
        EXPECT_EQ(link.retryCount, retries) << "reply byte " << b;
        // Identify and preset replies may write fields and the two rejections raise retryCount;
        // the rest must leave the link as it was.
        if (expected != ReplyResult::DeviceInfo && expected != ReplyResult::PresetData &&
            retries == 0) {
            EXPECT_TRUE(fields(link) == before) << "reply byte " << b << " changes no field";
        }
    }
}

TEST(Decoding, ResultCodes)
{
    // The numbers themselves are fixed here, so an enumerator inserted in the middle or moved
    // fails the test.
    const std::pair<ReplyResult, int> codes[] = {
        {ReplyResult::None, 0},         {ReplyResult::DeviceInfo, 1},
        {ReplyResult::Reply23, 2},      {ReplyResult::Reply43Zero, 3},
        {ReplyResult::Reply43Other, 4}, {ReplyResult::BlockAck24, 5},
        {ReplyResult::BlockAck25, 6},   {ReplyResult::BlockNack512, 7},
        {ReplyResult::BlockNack256, 8}, {ReplyResult::PresetData, 9},
        {ReplyResult::PresetAck, 10}};
    for (const auto& [result, value] : codes)
        EXPECT_EQ(static_cast<int>(result), value);
}

TEST(Decoding, RetriesAccumulate)
{
    DeviceLink link;
    // Each rejection, of either size, adds one, and the acknowledgement 0x24 neither adds nor
    // clears: 1 + 1 + 1 + 0 = 3.
    for (std::uint8_t b : std::initializer_list<std::uint8_t>{0x26, 0x27, 0x26, 0x24})
        decode(link, reply(b));
    EXPECT_EQ(link.retryCount, 3);
}

TEST(Decoding, Reply43PicksByByteTen)
{
    DeviceLink link;
    EXPECT_EQ(decode(link, reply(0x43, {0x00})), ReplyResult::Reply43Zero);
    EXPECT_EQ(decode(link, reply(0x43, {0x01})), ReplyResult::Reply43Other);
    EXPECT_EQ(decode(link, reply(0x43, {0x7F})), ReplyResult::Reply43Other);
}

TEST(Decoding, NotFromTheDevice)
{
    // The complete frames carry reply bytes that would give a result if the prefix were not
    // checked; 0x26 would also raise retryCount, which the field comparison would catch.
    const Bytes cases[] = {
        {0xF0, 0x00, 0x11, 0x22, 0x03, 0, 0, 0, 0, 0x24, 0xF7}, // device byte differs
        {0xF0, 0x00, 0x11, 0x23, 0x02, 0, 0, 0, 0, 0x24, 0xF7}, // manufacturer differs
        {0xF0, 0x01, 0x11, 0x22, 0x02, 0, 0, 0, 0, 0x26, 0xF7},
        {0xF1, 0x00, 0x11, 0x22, 0x02, 0, 0, 0, 0, 0x26, 0xF7},
        {0xF0, 0x00, 0x11, 0x22}, // ends inside the prefix
        {0xF0},
        {0x90, 0x40, 0x7F},
    };
    for (const Bytes& m : cases) {
        DeviceLink link;
        const Fields before = fields(link);
        EXPECT_EQ(decode(link, m), ReplyResult::None);
        EXPECT_TRUE(fields(link) == before);
    }
}

TEST(Decoding, EmptyAndNegativeLengths)
{
    DeviceLink link;
    // A rejection, because decoding it by mistake would show in retryCount.
    const Bytes m = reply(0x26);
    EXPECT_EQ(link.decodeFrame(m.data(), 0), ReplyResult::None);
    EXPECT_EQ(link.decodeFrame(m.data(), -5), ReplyResult::None);
    EXPECT_EQ(link.decodeFrame(nullptr, 11), ReplyResult::None);
    EXPECT_EQ(link.retryCount, 0);
}

// Bytes beyond the received length count as 0 and are not read: each message below is copied
// into a heap block of exactly its length, so a read past it is a fault AddressSanitizer sees.
ReplyResult decodeExact(DeviceLink& link, const Bytes& m)
{
    std::unique_ptr<std::uint8_t[]> exact(new std::uint8_t[m.size()]);
    std::memcpy(exact.get(), m.data(), m.size());
    return link.decodeFrame(exact.get(), static_cast<std::int32_t>(m.size()));
}

TEST(Decoding, ShortMessagesCountMissingBytesAsZero)
{
    DeviceLink link;
    EXPECT_EQ(decodeExact(link, {0xF0, 0x00, 0x11, 0x22, 0x02}), ReplyResult::None)
        << "reply byte missing counts as 0";
    EXPECT_EQ(decodeExact(link, {0xF0, 0x00, 0x11, 0x22, 0x02, 0, 0, 0, 0, 0x43}),
              ReplyResult::Reply43Zero);
    EXPECT_EQ(decodeExact(link, {0xF0, 0x00, 0x11, 0x22, 0x02, 0, 0, 0, 0, 0x26}),
              ReplyResult::BlockNack512);

    // An identify reply cut after the serial's first byte and after the version's first byte.
    EXPECT_EQ(decodeExact(link, {0xF0, 0x00, 0x11, 0x22, 0x02, 0x05, 0x7F, 0x7F, 0x7F, 0x20}),
              ReplyResult::DeviceInfo);
    // All four serial bytes are there: 0x05 and three of 0x7F, lowest first and seven bits each,
    // give 0x0FFFFFFF less 0x7A. Both version bytes are missing, so the version is 0 and split
    // mode is off.
    EXPECT_EQ(link.serialNumber, 0x0FFFFF85u);
    EXPECT_EQ(link.firmwareVersion, 0);
    EXPECT_FALSE(link.splitMode);
    EXPECT_EQ(decodeExact(link, {0xF0, 0x00, 0x11, 0x22, 0x02, 0x05, 0, 0, 0, 0x20, 0x03}),
              ReplyResult::DeviceInfo);
    // Only the version's first byte arrived. 3 + 0 * 128 is 0x0003, read as 3.00, which is new
    // enough for split mode.
    EXPECT_EQ(link.firmwareVersion, 3);
    EXPECT_TRUE(link.splitMode);
}

TEST(Decoding, IdentifySerialAndVersion)
{
    struct Case {
        Bytes serialBytes;
        Bytes versionBytes;
        std::uint32_t serial;
        std::int32_t version;
        bool split;
    };
    // Both numbers come in seven-bit bytes, lowest first: 0x02, 0x14 is 2 + 20 * 128 = 0x0A02. The
    // low byte of the result is the major version and the high byte the minor, so the raw number
    // does not sort by version: 3.00 is 0x0003 and 1.63 is 0x3F01. Split mode begins between 2.09
    // and 2.10, and the major version has to be weighed first. In 0x02, 0x13 the odd second byte
    // sets bit 7, hence major 130.
    const Case cases[] = {
        {{0x7F, 0x7F, 0x7F, 0x7F}, {0x02, 0x14}, 268435455u, 0x0A02, true}, // 2.10
        {{0x01, 0x00, 0x00, 0x00}, {0x02, 0x12}, 1u, 0x0902, false},        // 2.09
        {{0x15, 0x1A, 0x6F, 0x3A}, {0x02, 0x78}, 123456789u, 0x3C02, true}, // 2.60
        {{0x00, 0x00, 0x00, 0x00}, {0x03, 0x00}, 0u, 0x0003, true},         // 3.00
        {{0x00, 0x01, 0x00, 0x00}, {0x01, 0x7E}, 128u, 0x3F01, false},      // 1.63
        {{0x00, 0x00, 0x01, 0x00}, {0x02, 0x13}, 1u << 14, 0x0982, true},   // 130.09
        {{0x00, 0x00, 0x00, 0x01}, {0x7F, 0x7F}, 1u << 21, 0x3FFF, true},   // 255.63
    };
    for (const Case& c : cases) {
        DeviceLink link;
        // Set to the opposite first, so that a decoder that leaves the flag alone fails.
        link.splitMode = !c.split;
        const Bytes m =
            reply(0x20, {c.versionBytes[0], c.versionBytes[1], 'K', 'v', 0x00}, c.serialBytes);
        EXPECT_EQ(decode(link, m), ReplyResult::DeviceInfo);
        EXPECT_EQ(link.serialNumber, c.serial);
        EXPECT_EQ(link.firmwareVersion, c.version);
        EXPECT_EQ(link.splitMode, c.split) << std::hex << c.version;
        EXPECT_EQ(link.serialText, DeviceLink::serialDisplayText(c.serial));
    }
}

TEST(Decoding, EveryIdentifyReplacesTheDeviceInformation)
{
    DeviceLink link;
    // The first reply turns split mode on with the largest serial; the second must bring each
    // value back down. The text is replaced, not extended: it is 11 characters long after both.
    decode(link, reply(0x20, {0x02, 0x14}, {0x7F, 0x7F, 0x7F, 0x7F}));
    ASSERT_TRUE(link.splitMode);
    decode(link, reply(0x20, {0x02, 0x12}, {0x01, 0, 0, 0}));
    EXPECT_FALSE(link.splitMode);
    EXPECT_EQ(link.serialNumber, 1u);
    EXPECT_EQ(link.serialText.size(), 11);
    EXPECT_EQ(link.serialText, DeviceLink::serialDisplayText(1));
}

TEST(Decoding, PresetReplyLengths)
{
    Bytes payload;
    // 64 groups of five bytes make the 320-byte payload of a full preset, 256 bytes unpacked. In
    // each group 0x05 sets the top bits of bytes 0 and 2, so 0x00, 0x01, 0x7F, 0x7F comes out as
    // 0x80, 0x01, 0xFF, 0x7F.
    for (int g = 0; g < 64; ++g)
        payload.insert(payload.end(), {0x00, 0x01, 0x7F, 0x7F, 0x05});
    struct Case {
        int payloadBytes;
        std::int32_t presetLength;
    };
    // A payload one byte short or one byte over gives length 0 and leaves the old preset bytes in
    // place.
    const Case cases[] = {{320, 256}, {319, 0}, {321, 0}, {0, 0}};
    for (const Case& c : cases) {
        DeviceLink link;
        // Old contents and a full length, so that both the unchanged buffer and the cleared length
        // can be seen.
        std::fill(std::begin(link.preset), std::end(link.preset), 0x33);
        link.presetLength = 256;
        Bytes p(payload.begin(), payload.begin() + std::min(c.payloadBytes, 320));
        p.resize(static_cast<std::size_t>(c.payloadBytes), 0x01);
        const Bytes m = reply(0x21, p);
        ASSERT_EQ(m.size(), static_cast<std::size_t>(c.payloadBytes + 11));
        EXPECT_EQ(decodeExact(link, m), ReplyResult::PresetData) << m.size();
        EXPECT_EQ(link.presetLength, c.presetLength) << m.size();
        for (std::size_t i = 0; i < 256; ++i) {
            const std::uint8_t expected =
                c.presetLength ? std::array<std::uint8_t, 4>{0x80, 0x01, 0xFF, 0x7F}[i % 4] : 0x33;
            ASSERT_EQ(link.preset[i], expected) << m.size() << " byte " << i;
        }
    }
}

TEST(Decoding, PresetReplyShorterThanItsFrame)
{
    // Ten bytes and eleven: taking off the 11 bytes of framing leaves -1 and 0, and neither may
    // pass for a preset. The length starts at 256 to show that it is cleared.
    for (const Bytes& m : {Bytes{0xF0, 0x00, 0x11, 0x22, 0x02, 0, 0, 0, 0, 0x21},
                           Bytes{0xF0, 0x00, 0x11, 0x22, 0x02, 0, 0, 0, 0, 0x21, 0xF7}}) {
        DeviceLink link;
        link.presetLength = 256;
        EXPECT_EQ(decodeExact(link, m), ReplyResult::PresetData);
        EXPECT_EQ(link.presetLength, 0);
    }
}

TEST(Decoding, Unpack)
{
    const std::uint8_t group[] = {0x00, 0x01, 0x7F, 0x7F, 0x05};
    std::uint8_t out[4] = {};
    EXPECT_EQ(DeviceLink::unpackGroups(5, group, out), 4);
    EXPECT_EQ(Bytes(out, out + 4), Bytes({0x80, 0x01, 0xFF, 0x7F}));

    // 0x0F sets the top bit of all four bytes; 0x0A, binary 1010, sets those of bytes 1 and 3, so
    // 0x02 becomes 0x82 and 0x04 becomes 0x84.
    const std::uint8_t groups[] = {0x7F, 0x7F, 0x7F, 0x7F, 0x0F, 0x01, 0x02, 0x03, 0x04, 0x0A};
    std::uint8_t twice[8] = {};
    EXPECT_EQ(DeviceLink::unpackGroups(10, groups, twice), 8);
    EXPECT_EQ(Bytes(twice, twice + 8), Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x82, 0x03, 0x84}));

    std::uint8_t untouched[4] = {9, 9, 9, 9};
    EXPECT_EQ(DeviceLink::unpackGroups(0, groups, untouched), 0);
    EXPECT_EQ(DeviceLink::unpackGroups(-5, groups, untouched), 0);
    EXPECT_EQ(Bytes(untouched, untouched + 4), Bytes({9, 9, 9, 9}));
}

// decodeReply on the port of the fake: the header is one the test allocates as the port does.
class ReceivedBuffer : public LinkFixture
{
protected:
    // bufferLength and recorded are set separately so that a test can make them disagree. The copy
    // stops at the buffer's end. Neither allocation is freed in these tests: both go to
    // decodeReply() with the header.
    MIDIHDR* header(const Bytes& bytes, DWORD bufferLength, DWORD recorded)
    {
        auto* data = new std::uint8_t[bufferLength]();
        std::memcpy(data, bytes.data(), std::min<std::size_t>(bytes.size(), bufferLength));
        auto* h = new MIDIHDR{};
        h->lpData = reinterpret_cast<LPSTR>(data);
        h->dwBufferLength = bufferLength;
        h->dwBytesRecorded = recorded;
        return h;
    }
};

TEST_F(ReceivedBuffer, QueuesAFreshBufferFirstAndReleasesTheOne)
{
    const int queued = fakewinmm::queuedInputBuffers();
    fakewinmm::clearCalls();
    const Bytes m = reply(0x24);
    EXPECT_EQ(link.decodeReply(header(m, 1024, static_cast<DWORD>(m.size()))),
              ReplyResult::BlockAck24);
    EXPECT_EQ(fakewinmm::queuedInputBuffers(), queued + 1);
    const auto calls = fakewinmm::calls();
    ASSERT_GE(calls.size(), 3u);
    // The fresh buffer is prepared and queued before the received one is unprepared, so the port
    // is not left a buffer short in between.
    EXPECT_EQ(calls[0].function, fakewinmm::Function::InPrepareHeader);
    EXPECT_EQ(calls[1].function, fakewinmm::Function::InAddBuffer);
    EXPECT_EQ(calls.back().function, fakewinmm::Function::InUnprepareHeader);
}

TEST_F(ReceivedBuffer, ReadsOnlyWhatWasRecordedAndWhatTheBufferHolds)
{
    Bytes preset = reply(0x21, Bytes(320, 0x7F));
    struct Case {
        Bytes bytes;
        DWORD bufferLength;
        DWORD recorded;
        ReplyResult result;
        std::int32_t presetLength;
    };
    // The readable length is the smaller of the two counts. A recorded count of 0xFFFFFFFF is cut
    // to the buffer's 331 bytes, where a signed length would be -1. In a buffer of 10 bytes, byte
    // 10 counts as 0, so 0x43 gives Reply43Zero in spite of the 0x05.
    const Case cases[] = {
        {preset, 331, 331, ReplyResult::PresetData, 256},
        {preset, 331, 100, ReplyResult::PresetData, 0}, // recorded less than sent
        {preset, 100, 331, ReplyResult::PresetData, 0}, // more recorded than the buffer holds
        {preset, 331, 0xFFFFFFFF, ReplyResult::PresetData, 256},
        {reply(0x43, {0x05}), 10, 1024, ReplyResult::Reply43Zero, 256}, // byte 10 not in buffer
        {reply(0x26), 11, 0, ReplyResult::None, 256},                   // empty message
    };
    for (const Case& c : cases) {
        link.presetLength = 256;
        EXPECT_EQ(link.decodeReply(header(c.bytes, c.bufferLength, c.recorded)), c.result);
        EXPECT_EQ(link.presetLength, c.presetLength) << c.bufferLength << "/" << c.recorded;
    }
    // The 0x26 row recorded nothing, so its rejection must not be counted.
    EXPECT_EQ(link.retryCount, 0);
}

TEST_F(ReceivedBuffer, NullHeaderStillQueuesABuffer)
{
    // Even with nothing to decode, the call has to put a buffer in the queue, or the port would
    // have one fewer for the next message.
    const int queued = fakewinmm::queuedInputBuffers();
    EXPECT_EQ(link.decodeReply(nullptr), ReplyResult::None);
    EXPECT_EQ(fakewinmm::queuedInputBuffers(), queued + 1);
}

} // namespace
