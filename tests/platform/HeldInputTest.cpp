// The store an input device holds messages in while no buffer is queued, with no server.
#include "winmm/rtmidi/HeldInput.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;
using winmm_rtmidi::HeldInput;
using Kind = HeldInput::Kind;

// One thing the device hands the store: a short message (bytes empty), SysEx bytes, or the end of
// a SysEx, with its F7 ("end") or cut off ("cut").
struct Hold {
    enum { Short, Bytes, End, Cut } what;
    ::Bytes bytes = {};
    std::uint32_t packed = 0;
};

void hold(HeldInput& store, const Hold& h, std::uint32_t time)
{
    switch (h.what) {
    case Hold::Short:
        store.holdShort(h.packed, time);
        break;
    case Hold::Bytes:
        store.holdSysExBytes(h.bytes.data(), h.bytes.size(), time);
        break;
    case Hold::End:
    case Hold::Cut:
        store.holdSysExEnd(h.what == Hold::End, time);
        break;
    }
}

// Empties the store the way the device does with buffers of unlimited room, as lines like
// "data 0000F8 @1", "bytes F0 01 @2", "end @3", "error @4" (the number is the time held with it).
std::vector<std::string> drain(HeldInput& store)
{
    std::vector<std::string> lines;
    while (const HeldInput::Item* item = store.front()) {
        char text[32];
        std::string line;
        switch (item->kind) {
        case Kind::Short:
            std::snprintf(text, sizeof(text), "data %06X", static_cast<unsigned>(item->packed));
            line = text;
            break;
        case Kind::SysExBytes:
            line = "bytes";
            for (std::size_t i = item->taken; i < item->bytes.size(); ++i) {
                std::snprintf(text, sizeof(text), " %02X", item->bytes[i]);
                line += text;
            }
            break;
        case Kind::SysExEnd:
            line = item->complete ? "end" : "error";
            break;
        }
        std::snprintf(text, sizeof(text), " @%u", static_cast<unsigned>(item->time));
        lines.push_back(line + text);
        if (item->kind == Kind::SysExBytes)
            store.take(item->bytes.size() - item->taken);
        else
            store.pop();
    }
    return lines;
}

struct Case {
    const char* what;
    std::size_t capacity;
    std::vector<Hold> holds; // held at times 1, 2, 3, ...
    std::vector<std::string> expected;
};

const Case Cases[] = {
    {"a burst comes out in order with its times",
     64,
     {{Hold::Bytes, {0xF0, 0x43, 0x01}},
      {Hold::Bytes, {0x02, 0xF7}},
      {Hold::End},
      {Hold::Short, {}, 0x643C90},
      {Hold::Bytes, {0xF0, 0x00, 0x01, 0x24, 0xF7}},
      {Hold::End}},
     {"bytes F0 43 01 @1", "bytes 02 F7 @2", "end @3", "data 643C90 @4", "bytes F0 00 01 24 F7 @5",
      "end @6"}},
    {"a SysEx carried on from a buffer, a cut-off one, a realtime byte inside one",
     64,
     {{Hold::Bytes, {0x05, 0x06, 0xF7}},
      {Hold::End},
      {Hold::Bytes, {0xF0, 0x01}},
      {Hold::Cut},
      {Hold::Bytes, {0xF0, 0x02}},
      {Hold::Short, {}, 0xF8},
      {Hold::Bytes, {0x03, 0xF7}},
      {Hold::End}},
     {"bytes 05 06 F7 @1", "end @2", "bytes F0 01 @3", "error @4", "bytes F0 02 @5",
      "data 0000F8 @6", "bytes 03 F7 @7", "end @8"}},
    {"what fills the store exactly is all kept",
     // 5 bytes and an end, then a short message
     10,
     {{Hold::Bytes, {0xF0, 0x01, 0x02, 0x03, 0xF7}}, {Hold::End}, {Hold::Short, {}, 0xFE}},
     {"bytes F0 01 02 03 F7 @1", "end @2", "data 0000FE @3"}},
    {"a SysEx that overflows loses what is held of it and ends as an error; later input that "
     "fits is kept",
     12,
     {{Hold::Short, {}, 0xF8},
      {Hold::Bytes, {0xF0, 0x01, 0x02}},
      {Hold::Short, {}, 0xFE},
      {Hold::Bytes, {0x03, 0x04, 0x05, 0x06, 0x07}},
      {Hold::Bytes, {0x08}},
      {Hold::End},
      {Hold::Bytes, {0xF0, 0xF7}},
      {Hold::End}},
     {"data 0000F8 @1", "data 0000FE @3", "error @6", "bytes F0 F7 @7", "end @8"}},
    {"a short message that does not fit is lost, the rest goes on",
     6,
     {{Hold::Short, {}, 0xF8}, {Hold::Short, {}, 0xFA}, {Hold::Bytes, {0xF0}}, {Hold::Cut}},
     {"data 0000F8 @1", "bytes F0 @3", "error @4"}},
    {"a SysEx begun in a full store is lost whole, its end with it",
     4,
     {{Hold::Short, {}, 0xF8}, {Hold::Bytes, {0xF0, 0x01, 0xF7}}, {Hold::End}},
     {"data 0000F8 @1"}},
    {"one carried on from a buffer keeps its end even in a full store",
     4,
     {{Hold::Short, {}, 0xF8}, {Hold::Bytes, {0x01, 0xF7}}, {Hold::End}},
     {"data 0000F8 @1", "error @3"}},
    {"the last byte of room still takes the end of one carried on from a buffer",
     // a short message, then exactly the end's room
     HeldInput::ShortCost + HeldInput::EndCost,
     {{Hold::Short, {}, 0xF8}, {Hold::End}},
     {"data 0000F8 @1", "end @2"}},
    {"a SysEx longer than the whole store is an error",
     8,
     {{Hold::Bytes, Bytes(20, 0x01)}, {Hold::End}},
     {"error @2"}},
};

TEST(HeldInput, EveryCaseComesOutInOrderAndOnlyWhatDoesNotFitIsLost)
{
    for (const Case& c : Cases) {
        HeldInput store(c.capacity);
        std::uint32_t time = 0;
        for (const Hold& h : c.holds) {
            hold(store, h, ++time);
            EXPECT_LE(store.used(), c.capacity) << c.what;
        }
        EXPECT_FALSE(store.empty()) << c.what;
        EXPECT_EQ(drain(store), c.expected) << c.what;
        EXPECT_TRUE(store.empty()) << c.what;
        EXPECT_EQ(store.used(), 0u) << c.what;
    }
}

// The device takes held SysEx bytes a buffer at a time; the room they left is free again.
TEST(HeldInput, BytesTakenInPartsLeaveTheRestFirstAndFreeTheirRoom)
{
    HeldInput store(16);
    const Bytes message{0xF0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xF7};
    store.holdSysExBytes(message.data(), message.size(), 1);
    store.holdSysExEnd(true, 2);
    EXPECT_EQ(store.used(), message.size() + HeldInput::EndCost);
    store.take(3);
    EXPECT_EQ(store.used(), message.size() - 3 + HeldInput::EndCost);
    ASSERT_NE(store.front(), nullptr);
    EXPECT_EQ(store.front()->taken, 3u);
    EXPECT_EQ(drain(store), (std::vector<std::string>{"bytes 03 04 05 06 F7 @1", "end @2"}));

    // Room taken frees room: a store as large as one message holds any number, one at a time.
    for (int round = 0; round < 3; ++round) {
        store.holdSysExBytes(message.data(), message.size(), 3);
        store.holdSysExEnd(true, 4);
        EXPECT_EQ(drain(store).size(), 2u);
    }
}

// A reset drops everything held, a SysEx under way in the store included: what follows is new.
TEST(HeldInput, ResetWhileHoldingDropsAllAndTheStoreStartsAfresh)
{
    HeldInput store(32);
    store.holdShort(0xF8, 1);
    const Bytes start{0xF0, 0x01, 0x02};
    store.holdSysExBytes(start.data(), start.size(), 2);
    store.clear();
    EXPECT_TRUE(store.empty());
    EXPECT_EQ(store.front(), nullptr);
    EXPECT_EQ(store.used(), 0u);

    const Bytes next{0xF0, 0x7D, 0xF7};
    store.holdSysExBytes(next.data(), next.size(), 3);
    store.holdSysExEnd(true, 4);
    EXPECT_EQ(drain(store), (std::vector<std::string>{"bytes F0 7D F7 @3", "end @4"}));
}

// The size chosen holds a burst of the kind a busy line brings before every reply many times over.
TEST(HeldInput, TheStoreHoldsManyForeignSysExAndTheirShortMessages)
{
    HeldInput store;
    Bytes foreign(3 * 1024, 0x11);
    foreign.front() = 0xF0;
    foreign.back() = 0xF7;
    constexpr int Bursts = 20;
    for (int i = 0; i < Bursts; ++i) {
        store.holdSysExBytes(foreign.data(), foreign.size(), 1);
        store.holdSysExEnd(true, 1);
        store.holdShort(0xF8, 1);
    }
    int complete = 0;
    while (const HeldInput::Item* item = store.front()) {
        if (item->kind == Kind::SysExEnd && item->complete)
            ++complete;
        if (item->kind == Kind::SysExBytes)
            store.take(item->bytes.size() - item->taken);
        else
            store.pop();
    }
    EXPECT_EQ(complete, Bursts);
}

} // namespace
