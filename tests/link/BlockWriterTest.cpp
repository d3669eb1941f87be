// The firmware block writer in both modes, against bytes built here from the image.
#include "LinkFixture.h"

#include <set>

namespace
{

// The image is 1 MiB. Its lower half goes out in 256-byte blocks and its upper half, from 0x80000,
// in 512-byte blocks: 2048 small and 1024 large ones.
constexpr std::uint32_t ImageSize = 0x100000;

// The body of the block at offset, built bit by bit: address low, address high, checksum of the
// packed bytes, packed groups.
Bytes referenceBody(const std::uint8_t* image, std::uint32_t offset, std::uint32_t size)
{
    // Four image bytes become five with the top bit clear: the low seven bits of each, then a byte
    // whose bit k is the top bit of byte k. So 256 bytes pack into 320 and 512 into 640. size must
    // be a multiple of 4.
    Bytes packed;
    for (std::uint32_t i = 0; i < size; i += 4) {
        std::uint8_t top = 0;
        for (std::uint32_t k = 0; k < 4; ++k) {
            const std::uint8_t b = image[offset + i + k];
            packed.push_back(b & 0x7F);
            if (b & 0x80)
                top |= static_cast<std::uint8_t>(1 << k);
        }
        packed.push_back(top);
    }
    unsigned sum = 0;
    for (std::uint8_t b : packed)
        sum += b;
    // Sized first: GCC 12 warns (wrongly) about inserting after a short initializer list.
    Bytes body(3 + packed.size());
    // The address counts 256-byte units, split into two seven-bit halves. Offset 0x7FF00 is unit
    // 2047, giving 0x7F and 0x0F; 0x80000 is unit 2048, giving 0x00 and 0x10.
    body[0] = static_cast<std::uint8_t>((offset / 256) % 128);
    body[1] = static_cast<std::uint8_t>((offset / 256 / 128) % 128);
    body[2] = static_cast<std::uint8_t>(sum % 128);
    std::copy(packed.begin(), packed.end(), body.begin() + 3);
    return body;
}

// Ten bytes come before the payload, the command last at index 9, and one after it. A 256-byte
// block is therefore 10 + 3 + 320 + 1 = 334 bytes long and a 512-byte block 654.
Bytes message(std::uint8_t command, const Bytes& payload)
{
    Bytes m = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, command};
    m.insert(m.end(), payload.begin(), payload.end());
    m.push_back(0xF7);
    return m;
}

// Cuts a body into parts of 132 bytes with a shorter last one: 323 bytes give 132, 132 and 59.
// Part s must start inside the body, because only the end is clamped.
Bytes slice(const Bytes& body, int s)
{
    const std::size_t from = static_cast<std::size_t>(s) * 132;
    const std::size_t to = std::min(body.size(), from + 132);
    return Bytes(body.begin() + static_cast<std::ptrdiff_t>(from),
                 body.begin() + static_cast<std::ptrdiff_t>(to));
}

Bytes payload(const Bytes& m)
{
    return Bytes(m.begin() + 10, m.end() - 1);
}

class Writer : public LinkFixture
{
protected:
    void SetUp() override
    {
        LinkFixture::SetUp();
        // Every byte value and both top bits occur in every block; blocks differ.
        std::uint8_t* image = link.imageBuffer();
        // 151 is odd, so 256 consecutive bytes run through every value; the second term shifts
        // each block against its neighbour, as byte 0 is 0 and byte 256 is 7.
        for (std::uint32_t i = 0; i < ImageSize; ++i)
            image[i] = static_cast<std::uint8_t>(i * 151 + (i >> 8) * 7 + (i >> 16));
    }

    Bytes body(std::uint32_t offset, std::uint32_t size)
    {
        return referenceBody(link.imageBuffer(), offset, size);
    }

    // The five or three messages of a split block, in the order they are sent.
    std::vector<Bytes> splitMessages(std::uint32_t offset, std::uint32_t size)
    {
        // Slice 0 holds the address and checksum and goes last, under the block's own command. The
        // slices before it count up from 0x06, so a small block is sent as 0x06, 0x07, 0x05.
        const Bytes b = body(offset, size);
        const std::uint8_t command = size == 256 ? 0x05 : 0x04;
        std::vector<Bytes> out;
        const int slices = size == 256 ? 3 : 5;
        for (int s = 1; s < slices; ++s)
            out.push_back(message(static_cast<std::uint8_t>(0x05 + s), slice(b, s)));
        out.push_back(message(command, slice(b, 0)));
        return out;
    }

    void expectState(std::uint32_t cursor, std::uint32_t phase)
    {
        // blockCursor is the start of the block being sent, or of the next one once a block is
        // through; splitPhase is the number of the last slice sent and 0 between blocks.
        EXPECT_EQ(link.blockCursor, cursor);
        EXPECT_EQ(link.splitPhase, phase);
    }
};

TEST_F(Writer, SingleModeFirstMessage)
{
    link.retryCount = 5;
    EXPECT_TRUE(link.startTransfer());
    const Bytes m = takeOne();
    ASSERT_EQ(m.size(), 334u);
    EXPECT_EQ(Bytes(m.begin(), m.begin() + 12),
              Bytes({0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00}));
    EXPECT_EQ(m, message(0x05, body(0, 256)));
    expectState(0x100, 0);
    EXPECT_EQ(link.retryCount, 0);
}

TEST_F(Writer, SingleModeAddressesAndSizesAcrossTheImage)
{
    struct Case {
        std::uint32_t cursor;
        std::size_t length;
        std::uint8_t command, low, high;
        std::uint32_t next;
    };
    // The block size follows from the cursor alone: 0x7FF00 is the last small block and 0x80000
    // the first large one.
    const Case cases[] = {
        {0x00000, 334, 0x05, 0x00, 0x00, 0x00100}, {0x00100, 334, 0x05, 0x01, 0x00, 0x00200},
        {0x7FF00, 334, 0x05, 0x7F, 0x0F, 0x80000}, {0x80000, 654, 0x04, 0x00, 0x10, 0x80200},
        {0x80200, 654, 0x04, 0x02, 0x10, 0x80400}, {0xFFE00, 654, 0x04, 0x7E, 0x1F, 0x100000},
    };
    for (const Case& c : cases) {
        link.blockCursor = c.cursor;
        EXPECT_TRUE(link.nextBlock());
        const Bytes m = takeOne();
        ASSERT_EQ(m.size(), c.length);
        EXPECT_EQ(m[9], c.command);
        EXPECT_EQ(m[10], c.low);
        EXPECT_EQ(m[11], c.high);
        EXPECT_EQ(m, message(c.command, body(c.cursor, c.length == 334 ? 256 : 512)));
        expectState(c.next, 0);
    }
}

TEST_F(Writer, SingleModeWholeTransferIs3072Messages)
{
    EXPECT_TRUE(link.startTransfer());
    int messages = 1;
    while (link.blockCursor < ImageSize) {
        ASSERT_TRUE(link.nextBlock());
        ASSERT_LE(++messages, 3072) << "the transfer does not end";
    }
    EXPECT_EQ(messages, 3072);
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 3072u);
    EXPECT_EQ(sent[2047], message(0x05, body(0x7FF00, 256)));
    EXPECT_EQ(sent[2048], message(0x04, body(0x80000, 512)));
    EXPECT_EQ(sent[3071], message(0x04, body(0xFFE00, 512)));
}

TEST_F(Writer, TheEndOfTheImageSendsNothing)
{
    for (bool split : {false, true}) {
        link.splitMode = split;
        link.blockCursor = ImageSize;
        link.splitPhase = 0;
        // At the end the call still returns true, as for a completed block, but nothing goes out
        // and the cursor stays where it is.
        for (int i = 0; i < 3; ++i)
            EXPECT_TRUE(link.nextBlock());
        EXPECT_TRUE(takeSent().empty());
        expectState(ImageSize, 0);
    }
}

TEST_F(Writer, SingleModeResends)
{
    struct Case {
        const char* what;
        std::uint32_t cursor;
        bool large; // writeBlock512 rather than writeBlock256
        std::uint32_t resentAt;
        std::uint32_t resentSize;
    };
    // A resend goes back by the size of the writer called, not of the block last sent: 0x80400
    // less 256 is 0x80300, the second half of the last large block. A step below 0 stops at 0. The
    // cursor ends where it was.
    const Case cases[] = {
        {"256 after 256", 0x200, false, 0x100, 256},
        {"512 after 512", 0x80400, true, 0x80200, 512},
        {"256 after 512", 0x80400, false, 0x80300, 256},
        {"512 after 256", 0x400, true, 0x200, 512},
        {"512 after the first 256 rewinds to 0", 0x100, true, 0, 512},
        {"256 before any block", 0, false, 0, 256},
    };
    for (const Case& c : cases) {
        link.blockCursor = c.cursor;
        c.large ? link.writeBlock512(false) : link.writeBlock256(false);
        EXPECT_EQ(takeOne(),
                  message(c.resentSize == 256 ? 0x05 : 0x04, body(c.resentAt, c.resentSize)))
            << c.what;
        expectState(c.cursor, 0);
    }
}

TEST_F(Writer, SingleModeResendKeepsTheTransferGoing)
{
    link.startTransfer();
    link.nextBlock();
    takeSent();
    EXPECT_FALSE(link.writeBlock256(false)) << "the resent block was counted when first sent";
    EXPECT_EQ(takeOne(), message(0x05, body(0x100, 256)));
    expectState(0x200, 0);
    link.nextBlock();
    EXPECT_EQ(takeOne(), message(0x05, body(0x200, 256)));
}

TEST_F(Writer, SplitModeFirstBlock)
{
    link.splitMode = true;
    EXPECT_FALSE(link.startTransfer());
    EXPECT_FALSE(link.nextBlock());
    EXPECT_TRUE(link.nextBlock());
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].size(), 143u);
    EXPECT_EQ(sent[1].size(), 70u);
    EXPECT_EQ(sent[2].size(), 143u);
    EXPECT_EQ(sent, splitMessages(0, 256));
    expectState(0x100, 0);

    // Slice 1: the top-bit byte of group 25, groups 26 to 51, byte 0 of group 52.
    const std::uint8_t* image = link.imageBuffer();
    // Index 10 of the first message is body byte 132. Less the three leading bytes, that is packed
    // byte 129, or 25 * 5 + 4: the last byte of group 25, which covers image bytes 100 to 103.
    EXPECT_EQ(sent[0][9], 0x06);
    std::uint8_t top25 = 0;
    for (int k = 0; k < 4; ++k)
        top25 |= static_cast<std::uint8_t>((image[100 + k] >> 7) << k);
    EXPECT_EQ(sent[0][10], top25);
    EXPECT_EQ(sent[0][11], image[104] & 0x7F);
    EXPECT_EQ(sent[0][141], image[208] & 0x7F);
    // Slice 0: address, checksum, groups 0 to 24 and bytes 0 to 3 of group 25.
    EXPECT_EQ(sent[2][9], 0x05);
    EXPECT_EQ(sent[2][10], 0x00);
    EXPECT_EQ(sent[2][11], 0x00);
    EXPECT_EQ(sent[2][12], body(0, 256)[2]);
    EXPECT_EQ(sent[2][138], image[100] & 0x7F);
    EXPECT_EQ(sent[2][141], image[103] & 0x7F);
}

TEST_F(Writer, SplitModeLargeBlock)
{
    link.splitMode = true;
    link.blockCursor = 0x80000;
    // Four slices of 132 bytes take 528 of the 643 body bytes, so slice 4 has 115 left and its
    // message is 115 + 11 = 126 bytes long.
    const std::size_t lengths[] = {143, 143, 143, 126, 143};
    const std::uint8_t commands[] = {0x06, 0x07, 0x08, 0x09, 0x04};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(link.nextBlock(), i == 4) << i;
    const auto sent = takeSent();
    ASSERT_EQ(sent.size(), 5u);
    for (std::size_t i = 0; i < 5; ++i) {
        EXPECT_EQ(sent[i].size(), lengths[i]);
        EXPECT_EQ(sent[i][9], commands[i]);
    }
    EXPECT_EQ(sent, splitMessages(0x80000, 512));
    expectState(0x80200, 0);
}

TEST_F(Writer, SlicesMakeTheWholeBody)
{
    for (std::uint32_t offset : {0x0u, 0x7FF00u, 0x80000u, 0xFFE00u}) {
        const std::uint32_t size = offset < 0x80000 ? 256 : 512;
        link.splitMode = false;
        link.blockCursor = offset;
        link.nextBlock();
        const Bytes whole = payload(takeOne());
        link.splitMode = true;
        link.blockCursor = offset;
        link.splitPhase = 0;
        for (int i = 0; i < (size == 256 ? 3 : 5); ++i)
            link.nextBlock();
        const auto parts = takeSent();
        // The part sent last is slice 0, the start of the body, so it is joined first.
        Bytes joined = payload(parts.back());
        for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
            const Bytes p = payload(parts[i]);
            joined.insert(joined.end(), p.begin(), p.end());
        }
        EXPECT_EQ(joined, whole) << std::hex << offset;
        EXPECT_EQ(whole, body(offset, size));
    }
}

TEST_F(Writer, ChecksumOfAllOnes)
{
    std::fill(link.imageBuffer(), link.imageBuffer() + ImageSize, 0xFF);
    struct Case {
        std::uint32_t cursor;
        std::uint8_t checksum;
    };
    // A packed group of 0xFF bytes sums to 4 * 127 + 15 = 523. The small block has 64 groups,
    // 33472 in all, which leaves 64 modulo 128; the large one has 128 groups, which leaves 0.
    for (const Case& c : {Case{0x0, 0x40}, Case{0x80000, 0x00}}) {
        link.blockCursor = c.cursor;
        link.splitMode = false;
        link.nextBlock();
        const Bytes whole = takeOne();
        EXPECT_EQ(whole[12], c.checksum);
        for (std::size_t i = 13; i + 1 < whole.size(); i += 5)
            ASSERT_EQ(Bytes(whole.data() + i, whole.data() + i + 5),
                      Bytes({0x7F, 0x7F, 0x7F, 0x7F, 0x0F}));
        link.splitMode = true;
        link.blockCursor = c.cursor;
        for (int i = 0; i < (c.cursor < 0x80000 ? 3 : 5); ++i)
            link.nextBlock();
        EXPECT_EQ(takeSent().back()[12], c.checksum) << "split mode";
    }
}

// A resend request steps back only when splitPhase is 0. In the middle of a block it moves on to
// the next slice instead.
TEST_F(Writer, SplitModeResendOnlyBetweenBlocks)
{
    link.splitMode = true;
    link.blockCursor = 0x80000;
    link.nextBlock();
    link.nextBlock();
    takeSent();
    // After slice 2: the resend goes on with slice 3.
    EXPECT_FALSE(link.writeBlock512(false));
    EXPECT_EQ(takeOne(), splitMessages(0x80000, 512)[2]);
    expectState(0x80000, 3);
    link.nextBlock();
    EXPECT_TRUE(link.nextBlock());
    takeSent();
    // After slice 0: back by 512 and slice 1 of the same block.
    EXPECT_FALSE(link.writeBlock512(false));
    EXPECT_EQ(takeOne(), splitMessages(0x80000, 512)[0]);
    expectState(0x80000, 1);
}

TEST_F(Writer, SplitModeSmallWriterIgnoresLargeBlockParts)
{
    link.splitMode = true;
    link.blockCursor = 0x80000;
    for (int i = 0; i < 3; ++i)
        link.nextBlock();
    takeSent();
    // Phases 3 and 4 occur only in a large block, so the small writer has no slice to send there
    // and must leave the state alone.
    for (std::uint32_t phase : {3u, 4u}) {
        link.splitPhase = phase;
        EXPECT_FALSE(link.writeBlock256(false));
        EXPECT_FALSE(link.writeBlock256(true));
        EXPECT_TRUE(takeSent().empty());
        expectState(0x80000, phase);
    }
}

// The window counts a block each time the writer reports one complete, and stops at 10848
// steps (1 per 256-byte block, 10 per 512-byte block). A block the device rejected and that was
// sent again must not be counted twice, or the window would stop before the image is through.
TEST_F(Writer, SplitModeResentBlockIsCountedOnce)
{
    link.splitMode = true;
    int count = 0;
    // The first 2048 complete blocks count 1 and later ones 10. 10848 - 2048 = 8800 leaves 880
    // large blocks, 0x6E000 bytes, so the count is reached with the cursor at 0xEE000.
    auto step = [&count](bool complete) {
        if (complete)
            count += count < 2048 ? 1 : 10;
    };
    step(link.startTransfer());
    std::set<std::uint32_t> rejected;
    int calls = 1;
    // Without resends the run takes 2048 * 3 + 880 * 5 = 10544 calls; the limit of 20000 ends the
    // loop if the count stalls.
    while (count < 10848 && calls < 20000) {
        // The device rejects the last part of every 97th block once, naming the block's size.
        const std::uint32_t size = link.blockCursor <= 0x80000 ? 256 : 512;
        // The cursor has already passed the completed block, which is why 0x80000 still means a
        // small one. During the first block the subtraction wraps, but splitPhase is not 0 then
        // and start goes unused.
        const std::uint32_t start = link.blockCursor - size;
        if (link.splitPhase == 0 && start % (97 * 256) == 0 && rejected.insert(start).second) {
            ++link.retryCount;
            size == 256 ? link.writeBlock256(false) : link.writeBlock512(false);
        } else {
            step(link.nextBlock());
        }
        ++calls;
    }
    EXPECT_EQ(count, 10848);
    EXPECT_GT(link.retryCount, 10);
    EXPECT_EQ(link.blockCursor, 0xEE000u) << "the last counted block ends the loaded image";
    EXPECT_EQ(takeSent().back(), splitMessages(0xEDE00, 512).back());
}

TEST_F(Writer, SplitModeRewindBelowZeroStartsAtZero)
{
    link.splitMode = true;
    link.startTransfer();
    link.nextBlock();
    EXPECT_TRUE(link.nextBlock());
    takeSent();
    // A 512-byte rejection after the first 256-byte block.
    EXPECT_FALSE(link.writeBlock512(false));
    // Going back 512 from 0x100 stops at 0. Slice 1 is the same for both sizes, so the 256-byte
    // writer that nextBlock() picks for address 0 can finish the block with slices 2 and 0.
    EXPECT_EQ(takeOne(), splitMessages(0, 512)[0]);
    expectState(0, 1);
    EXPECT_FALSE(link.nextBlock());
    EXPECT_FALSE(link.nextBlock()) << "the block at 0 was counted already";
    expectState(0x100, 0);
    EXPECT_FALSE(link.nextBlock());
    EXPECT_EQ(takeSent().back(), splitMessages(0x100, 256)[0]);
}

// A 256-byte rejection after the last 512-byte block leaves a 512-byte block due 256 bytes
// before the end of the image. It is not sent; nothing outside the image buffer is read.
TEST_F(Writer, BlockPastTheEndIsNotSent)
{
    link.splitMode = true;
    link.blockCursor = 0xFFE00;
    for (int i = 0; i < 5; ++i)
        link.nextBlock();
    takeSent();
    expectState(ImageSize, 0);

    // Going back 256 from 0x100000 gives 0xFFF00, where the next slice falls to the 512-byte
    // writer by address; 0xFFF00 + 0x200 would end 256 bytes past the image.
    EXPECT_FALSE(link.writeBlock256(false));
    EXPECT_EQ(takeOne(), splitMessages(0xFFF00, 256)[0]);
    expectState(0xFFF00, 1);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(link.nextBlock());
        EXPECT_FALSE(link.writeBlock512(false));
    }
    EXPECT_TRUE(takeSent().empty());
    expectState(0xFFF00, 1);

    // The same guard holds for every entry point, in both modes.
    link.sendSplitPart512(4, SysExCommand::FirmwarePart4);
    link.sendSplitPart512(0, SysExCommand::FirmwareBlock512);
    EXPECT_FALSE(link.writeSplit512(true));
    EXPECT_FALSE(link.writeSingle512(true));
    link.blockCursor = ImageSize;
    EXPECT_FALSE(link.writeSingle256(true));
    link.sendSplitPart256(2, SysExCommand::FirmwarePart2);
    // Adding 256 to this cursor wraps to 0 in 32 bits, so a bounds check on the sum alone would
    // let it through.
    link.blockCursor = 0xFFFFFF00u;
    EXPECT_FALSE(link.writeSingle256(true));
    EXPECT_TRUE(takeSent().empty());

    // A fresh transfer starts over.
    EXPECT_FALSE(link.startTransfer());
    EXPECT_EQ(takeOne(), splitMessages(0, 256)[0]);
}

// The builder takes the block from the cursor and the slice from its argument, and moves neither
// cursor nor phase. Slice 7 would start at 7 * 132 = 924, beyond the 643 bytes of a body.
TEST_F(Writer, PartBuilderSendsTheNamedSlice)
{
    link.blockCursor = 0x80200;
    const Bytes b = body(0x80200, 512);
    link.sendSplitPart512(3, SysExCommand::FirmwarePart3);
    EXPECT_EQ(takeOne(), message(0x08, slice(b, 3)));
    link.sendSplitPart512(7, SysExCommand::FirmwarePart3);
    EXPECT_TRUE(takeSent().empty()) << "a slice beyond the body is not sent";
    link.blockCursor = 0x100;
    link.sendSplitPart256(2, SysExCommand::FirmwarePart2);
    EXPECT_EQ(takeOne(), message(0x07, slice(body(0x100, 256), 2)));
    expectState(0x100, 0);
}

} // namespace
