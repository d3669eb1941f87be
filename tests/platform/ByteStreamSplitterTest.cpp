// The input's cut of RtMidi's bytes into MIDI 1.0 messages, case by case, with no server.
#include "winmm/rtmidi/ByteStreamSplitter.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;
using winmm_rtmidi::ByteStreamSplitter;

// Two uppercase digits a byte, with a space before each but the first: {0xF0, 0xF7} gives "F0 F7",
// and no bytes give an empty string.
std::string hex(const Bytes& bytes)
{
    std::string text;
    for (std::uint8_t byte : bytes) {
        // Exactly a space, two digits and the terminating null.
        char digits[4];
        std::snprintf(digits, sizeof(digits), text.empty() ? "%02X" : " %02X", byte);
        text += digits;
    }
    return text;
}

// Writes down what the input would report: "data 643C90" for a short message packed as WinMM
// packs it (status in the low byte), "sysex ..." for a complete SysEx and "cut ..." for one that
// another status byte ended.
struct Record final : ByteStreamSplitter::Sink {
    // In the order of the calls, so a realtime byte met inside a SysEx stands before that SysEx's
    // own entry.
    std::vector<std::string> events;
    // Gathers the open SysEx across calls and pieces; only sysExEnd() turns it into an event, so a
    // SysEx left open adds none.
    Bytes sysEx;

    void shortMessage(std::uint32_t packed) override
    {
        char text[16];
        // Six digits show all three bytes: 90 3C 64 packs to 0x643C90, and a lone F8 is padded to
        // "data 0000F8".
        std::snprintf(text, sizeof(text), "data %06X", static_cast<unsigned>(packed));
        events.push_back(text);
    }
    void sysExBytes(const std::uint8_t* bytes, std::size_t count) override
    {
        sysEx.insert(sysEx.end(), bytes, bytes + count);
    }
    void sysExEnd(bool complete) override
    {
        // The bytes are printed as delivered, so F0 and F7 appear only if the splitter passed them
        // on.
        events.push_back((complete ? "sysex " : "cut ") + hex(sysEx));
        sysEx.clear();
    }
};

struct Case {
    const char* what;
    std::vector<Bytes> pieces; // as RtMidi hands them over, one callback each
    // Compared as a whole, so order and count matter too; an empty list demands that nothing is
    // reported.
    std::vector<std::string> expected;
};

// Under running status 3E 00 borrows the 90 before it and gives 003E90. Where an F7, a SysEx or a
// system common message came between, the trailing 3C 64 has no status to borrow and must give
// nothing.
const Case Cases[] = {
    {"a whole SysEx", {{0xF0, 0x00, 0x01, 0x24, 0xF7}}, {"sysex F0 00 01 24 F7"}},
    {"a SysEx in three pieces", {{0xF0, 0x00}, {0x01, 0x24}, {0xF7}}, {"sysex F0 00 01 24 F7"}},
    {"an empty SysEx", {{0xF0, 0xF7}}, {"sysex F0 F7"}},
    {"a cut-off SysEx joined to the next reply",
     {{0xF0, 0x00, 0x11, 0xF0, 0x00, 0x01, 0x24, 0xF7}},
     {"cut F0 00 11", "sysex F0 00 01 24 F7"}},
    {"another maker's cut-off SysEx, a clock and a reply joined",
     {{0xF0, 0x43, 0x10, 0x4C, 0xF8, 0xF0, 0x00, 0x02, 0xF7}},
     {"data 0000F8", "cut F0 43 10 4C", "sysex F0 00 02 F7"}},
    {"realtime bytes inside a SysEx come out in their place",
     {{0xF0, 0x01, 0xFE, 0x02}, {0xF8, 0xF7}},
     {"data 0000FE", "data 0000F8", "sysex F0 01 02 F7"}},
    {"a channel message cuts a SysEx and is kept",
     {{0xF0, 0x01, 0x02, 0x90, 0x3C, 0x64}},
     {"cut F0 01 02", "data 643C90"}},
    {"a SysEx cut off in a later piece",
     {{0xF0, 0x01}, {0x02}, {0xB0, 0x07, 0x7F}},
     {"cut F0 01 02", "data 7F07B0"}},
    {"a cut-off SysEx and nothing after it stays open", {{0xF0, 0x00, 0x11}}, {}},
    {"running status", {{0x90, 0x3C, 0x64, 0x3E, 0x00}}, {"data 643C90", "data 003E90"}},
    {"one data byte after program change and channel pressure",
     {{0xC0, 0x05, 0x06, 0xD0, 0x10}},
     {"data 0005C0", "data 0006C0", "data 0010D0"}},
    {"a short message in pieces", {{0x90}, {0x3C}, {0x64}}, {"data 643C90"}},
    {"system common messages, which end running status",
     {{0x90, 0x3C, 0x64, 0xF1, 0x21, 0xF2, 0x01, 0x02, 0xF3, 0x07, 0xF6, 0x3C, 0x64}},
     {"data 643C90", "data 0021F1", "data 0201F2", "data 0007F3", "data 0000F6"}},
    {"a realtime byte inside a short message",
     {{0x90, 0xF8, 0x3C, 0x64}},
     {"data 0000F8", "data 643C90"}},
    {"data bytes and an F7 with nothing open are dropped", {{0x3C, 0xF7, 0x64}}, {}},
    {"an F7 ends running status", {{0x90, 0x3C, 0x64, 0xF7, 0x3C, 0x64}}, {"data 643C90"}},
    {"a SysEx ends running status",
     {{0x90, 0x3C, 0x64, 0xF0, 0x01, 0xF7, 0x3C, 0x64}},
     {"data 643C90", "sysex F0 01 F7"}},
};

TEST(ByteStreamSplitter, CutsRtMidisBytesIntoTheStreamsMessages)
{
    for (const Case& c : Cases) {
        // New for each case, so an open SysEx or a running status cannot leak into the next one,
        // yet shared by the pieces of a case, whose messages may span several feed() calls.
        ByteStreamSplitter splitter;
        Record record;
        for (const Bytes& piece : c.pieces)
            splitter.feed(piece.data(), piece.size(), record);
        EXPECT_EQ(record.events, c.expected) << c.what;
    }
}

TEST(ByteStreamSplitter, ResetForgetsTheSysExInProgress)
{
    ByteStreamSplitter splitter;
    Record record;
    const Bytes start{0xF0, 0x01};
    // With the SysEx forgotten, 02 and F7 belong to nothing and must vanish; F0 03 F7 then proves
    // that the splitter still cuts correctly.
    const Bytes rest{0x02, 0xF7, 0xF0, 0x03, 0xF7};
    splitter.feed(start.data(), start.size(), record);
    EXPECT_TRUE(splitter.inSysEx());
    splitter.reset();
    EXPECT_FALSE(splitter.inSysEx());
    // reset() is given no sink, so bytes already handed to the record would otherwise stand in
    // front of F0 03 F7.
    record.sysEx.clear();
    splitter.feed(rest.data(), rest.size(), record);
    EXPECT_EQ(record.events, std::vector<std::string>{"sysex F0 03 F7"});
}

} // namespace
