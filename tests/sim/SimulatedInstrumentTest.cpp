// The simulated instrument on its own: replies, flash assembly, one violation per kind of
// malformed request, and repeatable faults. Messages are written out here, not taken from the
// updater's code.
#include "SimulatedInstrument.h"
#include "FirmwareVersions.h"
#include "Requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <initializer_list>
#include <string>

using namespace simtest;
using sim::SimulatedInstrument;

namespace
{

using testsupport::SingleModeVersion;
using testsupport::SplitModeVersion;
using testsupport::withVersion;

// Writes out long packed payloads from one group: 64 times a group of 5 bytes is the 320 bytes
// that 256 bytes of data become. Zero or fewer times gives an empty result.
Bytes repeated(const Bytes& unit, int times)
{
    Bytes out;
    for (int i = 0; i < times; ++i)
        out.insert(out.end(), unit.begin(), unit.end());
    return out;
}

// Joins the pieces in the order given; an empty piece adds nothing.
Bytes concat(std::initializer_list<Bytes> pieces)
{
    Bytes out;
    for (const Bytes& piece : pieces)
        out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

// Sends each message and returns the reply bytes (byte 9 of each reply, in order).
Bytes replyBytes(SimulatedInstrument& instrument, const std::vector<Bytes>& messages)
{
    Bytes out;
    for (const Bytes& message : messages)
        for (const Bytes& answer : instrument.receive(message))
            out.push_back(answer.size() > 9 ? answer[9] : 0);
    return out;
}

// The caller must keep at plus the size of data within the flash, since nothing here checks the
// end. Empty data compares as equal.
bool flashHolds(const SimulatedInstrument& instrument, std::uint32_t at, const Bytes& data)
{
    return std::equal(data.begin(), data.end(), instrument.flash().begin() + at);
}

// Tells erased bytes by their value, so a region written with that same value counts as erased
// too. As above, the range must lie within the flash.
bool flashErased(const SimulatedInstrument& instrument, std::uint32_t at, std::size_t bytes)
{
    const auto from = instrument.flash().begin() + at;
    return std::all_of(from, from + static_cast<std::ptrdiff_t>(bytes),
                       [](std::uint8_t b) { return b == SimulatedInstrument::ErasedByte; });
}

} // namespace

TEST(SimulatedInstrumentReplies, IdentifyReplyCarriesSerialVersionAndName)
{
    SimulatedInstrument instrument;
    const auto answers = instrument.receive(frame(Identify));
    // Bytes 5 to 8 are the serial in groups of seven bits, lowest first: 123456789 gives 0x15,
    // 0x1A, 0x6F, 0x3A. The version follows in the same way: 2.10 is the word 0x0A02, whose low
    // seven bits are 0x02 and whose next seven are 0x14. The name is filled up with zeros to 16
    // bytes, which makes 10 + 2 + 16 + 1 = 29 bytes in all.
    const Bytes expected = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x15, 0x1A, 0x6F, 0x3A, 0x20,
                            0x02, 0x14, 'K',  'e',  'l',  'v',  'a',  'n',  'e',  '+',
                            0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], expected);
    EXPECT_EQ(instrument.identifyRequests(), 1u);
    EXPECT_TRUE(instrument.violations().empty());
}

TEST(SimulatedInstrumentReplies, IdentifyReplyOfTheLargestSerialAndALongName)
{
    SimulatedInstrument::Identity identity;
    // All 28 bits set, so the four serial bytes are 0x7F, the highest value a SysEx data byte can
    // have.
    identity.serial = 0x0FFFFFFF;
    identity.firmwareVersion = 0x3C02;
    // 19 letters, three more than the field holds: the reply must carry the first 16 and keep its
    // length of 29 bytes.
    identity.name = "ABCDEFGHIJKLMNOPQRS";
    SimulatedInstrument instrument(identity);
    const Bytes expected =
        concat({{0xF0, 0x00, 0x11, 0x22, 0x02, 0x7F, 0x7F, 0x7F, 0x7F, 0x20, 0x02, 0x78},
                Bytes(identity.name.begin(), identity.name.begin() + 16),
                {0xF7}});
    EXPECT_EQ(instrument.receive(frame(Identify)), std::vector<Bytes>{expected});
}

TEST(SimulatedInstrumentReplies, TransferModeFollowsTheVersion)
{
    // The word has the minor number on top, so it cannot be compared as it stands: 3.00 is 0x0003,
    // smaller than 2.10 at 0x0A02, yet it takes parts. The rows 2.09 and 2.10 lie on the two sides
    // of the change.
    const struct {
        std::uint16_t version;
        bool parts;
    } cases[] = {{0x0902, false}, {0x0A02, true}, {0x0101, false}, {0x0003, true}, {0x3C02, true}};
    for (const auto& c : cases)
        EXPECT_EQ(SimulatedInstrument(withVersion(c.version)).takesParts(), c.parts)
            << std::hex << c.version;
}

TEST(SimulatedInstrumentReplies, PresetReplyIsThePackedPreset)
{
    SimulatedInstrument instrument;
    // A preset is 256 bytes, addressed here by bank and then program. The message carries them the
    // other way round, so the request for preset(3, 5) has the payload {5, 3}.
    std::fill_n(instrument.preset(3, 5), 256, 0xFF);
    // Four bytes pack into five: their low seven bits, then one byte with their top bits. FF FF FF
    // FF becomes 7F 7F 7F 7F 0F, and 256 bytes make 64 such groups. The serial bytes are zero
    // here, unlike in the identify reply.
    const Bytes expected = concat({{0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x21},
                                   repeated({0x7F, 0x7F, 0x7F, 0x7F, 0x0F}, 64),
                                   {0xF7}});
    EXPECT_EQ(instrument.receive(frame(RequestPreset, {5, 3})), std::vector<Bytes>{expected});

    // The last program of the last bank, the upper end of both ranges. Its bytes are copied before
    // the request, so the expected reply is packed from what the instrument held.
    const Bytes other(instrument.preset(15, 127), instrument.preset(15, 127) + 256);
    const auto answers = instrument.receive(frame(RequestPreset, {127, 15}));
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0], concat({frame(PresetReply, pack(other))}));
    EXPECT_EQ(instrument.presetRequests(), 2u);
    EXPECT_TRUE(instrument.violations().empty());
}

TEST(SimulatedInstrumentReplies, WrittenPresetIsStoredAndAcknowledged)
{
    SimulatedInstrument instrument;
    const Bytes preset = blockData(256, 7);
    // The neighbouring program is kept for comparison: a write that lands one place too low, or is
    // too long for its place, would show there or in the preset itself.
    const Bytes before(instrument.preset(2, 9), instrument.preset(2, 9) + 256);
    const auto answers = instrument.receive(frame(WritePreset, concat({{10, 2}, pack(preset)})));
    EXPECT_EQ(answers, std::vector<Bytes>{reply(PresetAck)});
    EXPECT_TRUE(std::equal(preset.begin(), preset.end(), instrument.preset(2, 10)));
    EXPECT_TRUE(std::equal(before.begin(), before.end(), instrument.preset(2, 9)));
    EXPECT_EQ(instrument.presetWrites(), 1u);
    EXPECT_TRUE(instrument.violations().empty());
}

TEST(SimulatedInstrumentFirmware, GoldenWholeBlockOfErasedBytes)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    // Every group of FF FF FF FF packs to 7F 7F 7F 7F 0F: 64 * 523 = 0x40 modulo 128.
    const Bytes block0 =
        concat({{0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x40},
                repeated({0x7F, 0x7F, 0x7F, 0x7F, 0x0F}, 64),
                {0xF7}});
    // The second block has address byte 0x01 but checksum 0x00: the checksum covers the packed
    // data and leaves the address out. Tests further down rely on this when they change the
    // address of a finished message.
    const Bytes zeros =
        concat({{0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x05, 0x01, 0x00, 0x00},
                Bytes(320, 0x00),
                {0xF7}});
    // 10 bytes up to the command, two of address, one of checksum, 320 of packed data and the
    // closing F7 make 334.
    ASSERT_EQ(block0.size(), 334u);
    EXPECT_EQ(replyBytes(instrument, {block0, zeros}), (Bytes{Done, Done}));
    // The data of this block is FF throughout, the value of erased flash, so this cannot tell a
    // written block from an untouched one. The count of blocks below shows that it was written.
    EXPECT_TRUE(flashErased(instrument, 0, 256));
    EXPECT_TRUE(flashHolds(instrument, 0x100, Bytes(256, 0)));
    EXPECT_EQ(instrument.blocksWritten(), 2u);
    EXPECT_TRUE(instrument.violations().empty());
}

TEST(SimulatedInstrumentFirmware, SplitBlocksAreAcceptedPartByPart)
{
    SimulatedInstrument instrument(withVersion(SplitModeVersion));
    const Bytes small = blockData(256, 1);
    auto parts = splitBlock(0, small);
    ASSERT_EQ(parts.size(), 3u);
    // Without the 11 bytes of frame the parts carry 132 + 59 + 132 = 323 bytes, just what a whole
    // block of 334 bytes carries in its one frame.
    EXPECT_EQ(parts[0].size(), 143u);
    EXPECT_EQ(parts[1].size(), 70u);
    EXPECT_EQ(parts[2].size(), 143u);
    // The parts before the last are answered with PartTaken; Done comes when the last has arrived
    // and the block is written.
    EXPECT_EQ(replyBytes(instrument, parts), (Bytes{PartTaken, PartTaken, Done}));
    EXPECT_TRUE(flashHolds(instrument, 0, small));
    EXPECT_EQ(instrument.blocksWritten(), 1u);
    EXPECT_TRUE(instrument.violations().empty());
}

// Every block of the flash, in order, in both modes: the flash ends up as the image.
TEST(SimulatedInstrumentFirmware, AssemblesTheWholeFlashInBothModes)
{
    for (std::uint16_t version : {SingleModeVersion, SplitModeVersion}) {
        SimulatedInstrument instrument(withVersion(version));
        Bytes image;
        std::uint64_t messages = 0;
        // The step depends on the address just sent: 2048 blocks of 256 bytes up to 0x80000, then
        // 1024 of 512 bytes up to 0x100000. The data below must use the same condition, or the
        // image would have gaps.
        for (std::uint32_t at = 0; at < 0x100000; at += at < 0x80000 ? 256 : 512) {
            // The address also serves as blockData's second argument, so that neighbouring blocks
            // do not ask for the same data and one written in the wrong place can show up.
            const Bytes data = blockData(at < 0x80000 ? 256 : 512, at);
            image.insert(image.end(), data.begin(), data.end());
            const std::vector<Bytes> sent = instrument.takesParts()
                                                ? splitBlock(at, data)
                                                : std::vector<Bytes>{wholeBlock(at, data)};
            const Bytes replies = replyBytes(instrument, sent);
            // The last reply alone is checked, since in parts the earlier ones are PartTaken. The
            // check is fatal, so the first block that goes wrong ends the test and prints its
            // address.
            ASSERT_EQ(replies.back(), Done) << std::hex << at;
            messages += sent.size();
        }
        EXPECT_EQ(instrument.flash(), image);
        EXPECT_EQ(instrument.blocksWritten(), 3072u);
        EXPECT_EQ(instrument.firmwareMessagesReceived(), messages);
        // In parts a small block takes 3 messages and a large one 5, so the total is 6144 + 5120 =
        // 11264; as whole blocks it is one message for each of the 3072 blocks.
        EXPECT_EQ(messages, version == SingleModeVersion ? 3072u : 2048u * 3 + 1024u * 5);
        EXPECT_EQ(instrument.rejectionsSent(), 0u);
        // The text after << is evaluated only when the check fails, so front() is not called on an
        // empty list.
        EXPECT_TRUE(instrument.violations().empty()) << instrument.violations().front();
    }
}

TEST(SimulatedInstrumentFirmware, BlockAgainAndNewTransferAreInSequence)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    const Bytes first = blockData(256, 1), again = blockData(256, 2), restart = blockData(256, 3);
    // Two kinds of return: 0x100 straight after itself is a block sent again, while going back to
    // 0 starts a new transfer. Neither is a violation.
    EXPECT_EQ(replyBytes(instrument, {wholeBlock(0, first), wholeBlock(0x100, first),
                                      wholeBlock(0x100, again), wholeBlock(0, restart)}),
              (Bytes{Done, Done, Done, Done}));
    EXPECT_TRUE(flashHolds(instrument, 0, restart));
    EXPECT_TRUE(flashHolds(instrument, 0x100, again));
    // The return to address 0 is not counted as a resend, so the count is one although two blocks
    // were written twice.
    EXPECT_EQ(instrument.blocksResent(), 1u);
    EXPECT_TRUE(instrument.violations().empty());
}

// After an update the instrument runs what it received: the identify reply names the new
// version at once; the last block may come again in the old mode, and the next transfer comes
// in the new one.
TEST(SimulatedInstrumentFirmware, RunsTheReceivedFirmwareInItsMode)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    const Bytes last = blockData(256, 7), next = blockData(256, 8);
    EXPECT_EQ(replyBytes(instrument, {wholeBlock(0, last)}), (Bytes{Done}));
    // The version changes while the last block sent is still the latest one: the updater may not
    // have seen its acceptance and may repeat it in the old form.
    instrument.runFirmware(0x2802);
    const Bytes identify = instrument.receive(frame(Identify)).back();
    EXPECT_EQ(identify[10], 0x02);
    EXPECT_EQ(identify[11], 0x50); // 0x2802 in two seven-bit bytes
    EXPECT_TRUE(instrument.takesParts());
    // The instrument takes parts by now, but this message repeats the block taken last, so it is
    // accepted whole and leaves no violation.
    EXPECT_EQ(replyBytes(instrument, {wholeBlock(0, last)}), (Bytes{Done}));
    const std::vector<Bytes> parts = splitBlock(0, next);
    // Address 0 in parts begins a new transfer in the new mode. From here on the allowance for the
    // old form is over, as the last two lines of the test show.
    EXPECT_EQ(replyBytes(instrument, parts).back(), Done);
    EXPECT_TRUE(flashHolds(instrument, 0, next));
    // Whole blocks are of the old firmware now.
    EXPECT_TRUE(instrument.violations().empty()) << instrument.violations().front();
    // The reply is not looked at: a whole block here is still answered, and what shows the change
    // of mode is the violation it leaves.
    replyBytes(instrument, {wholeBlock(0x100, last)});
    EXPECT_FALSE(instrument.violations().empty());
}

// One kind of malformed request per row: what is wrong, the words its description must hold,
// and the reply (none for requests other than firmware messages, a rejection for those).
struct MalformedCase {
    const char* name;
    std::uint16_t version;
    // The messages before the last bring the instrument to the state in which the last one is
    // wrong; the test checks that they leave no violation of their own.
    std::function<std::vector<Bytes>()> messages; // all but the last must be well formed
    // Searched for as a part of the recorded text, so a row may give just the words that matter to
    // it, such as "checksum".
    const char* description;
    // Wider than the reply byte, so that -1 cannot be mistaken for a reply code.
    int reply; // -1: none
};

// Keeps GoogleTest from printing the row as raw bytes. It stands in the same namespace as
// MalformedCase so that it is found.
void PrintTo(const MalformedCase& c, std::ostream* out)
{
    *out << c.name;
}

class SimulatedInstrumentViolations : public ::testing::TestWithParam<MalformedCase>
{
};

TEST_P(SimulatedInstrumentViolations, AreRecordedWithADescription)
{
    const MalformedCase& c = GetParam();
    SimulatedInstrument instrument(withVersion(c.version));
    const std::vector<Bytes> messages = c.messages();
    // Written as i + 1 < size and not i < size - 1, which would wrap round for an empty list. A
    // row still needs one message, since back() is called below.
    for (std::size_t i = 0; i + 1 < messages.size(); ++i)
        instrument.receive(messages[i]);
    // Stops here if the lead-up was already faulty; the violation found afterwards could otherwise
    // belong to an earlier message.
    ASSERT_TRUE(instrument.violations().empty()) << instrument.violations().front();
    const std::uint64_t written = instrument.blocksWritten();

    const auto answers = instrument.receive(messages.back());
    ASSERT_FALSE(instrument.violations().empty());
    // The first violation recorded is the one compared. A message may break several rules, as a
    // block at 0x80000 does on a new instrument that expects block 0, so the rows also fix which
    // rule is reported first.
    EXPECT_NE(instrument.violations().front().find(c.description), std::string::npos)
        << instrument.violations().front();
    if (c.reply < 0) {
        EXPECT_TRUE(answers.empty());
    } else {
        EXPECT_EQ(answers, std::vector<Bytes>{reply(static_cast<std::uint8_t>(c.reply))});
        // A violation does not keep the data out in itself: a whole block sent to an instrument
        // that takes parts is answered Done and must raise the count by one. A rejection or a
        // PartTaken must leave the count alone.
        EXPECT_EQ(instrument.blocksWritten(), written + (c.reply == Done ? 1 : 0));
    }
}

namespace
{

// Works on its own copy, so the caller's message stays as it was. The offset must lie within the
// message. The checksum is not brought up to date, which some rows make use of.
Bytes with(Bytes message, std::size_t at, std::uint8_t value)
{
    message[at] = value;
    return message;
}

// Takes bytes away from in front of the closing F7 and keeps the F7 itself, so that the length is
// wrong but the frame still ends properly. A preset write of 333 bytes becomes one of 332.
Bytes withoutLast(Bytes message, std::size_t count = 1)
{
    message.erase(message.end() - static_cast<std::ptrdiff_t>(count + 1), message.end() - 1);
    return message;
}

// Shared by the rows below and by later tests: one block of the lower half of the flash and one of
// the upper half.
const Bytes Small = blockData(256, 11);
const Bytes Large = blockData(512, 12);

// A whole block; message bytes 10 and 11 are its address.
Bytes addressed(std::uint8_t command, std::uint8_t low, std::uint8_t high)
{
    // The size of the data follows the command, so length and command agree and the address is
    // what is wrong.
    Bytes message = wholeBlock(0, command == Block512 ? Large : Small);
    // The address is counted in units of 256 bytes and split into seven-bit halves, low half
    // first: 0x00, 0x10 is 16 * 128 = 2048 units, or 0x80000, and 0x7F, 0x1F is 4095 units, or
    // 0xFFF00. The checksum stays right because the address is no part of it.
    message[10] = low;
    message[11] = high;
    return message;
}

// Picks parts of a block at address 0 by index, in any order and with repeats, so a row can leave
// one out or swap two. A 256-byte block has the indices 0 to 2, a 512-byte block 0 to 4; there is
// no check of the range.
std::vector<Bytes> parts(std::initializer_list<std::size_t> which, const Bytes& data)
{
    const std::vector<Bytes> all = splitBlock(0, data);
    std::vector<Bytes> out;
    for (std::size_t i : which)
        out.push_back(all[i]);
    return out;
}

} // namespace

INSTANTIATE_TEST_SUITE_P(
    Malformed, SimulatedInstrumentViolations,
    ::testing::Values(
        MalformedCase{"EmptyMessage", SingleModeVersion, [] { return std::vector<Bytes>{{}}; },
                      "empty message", -1},
        MalformedCase{"LoneDataByte", SingleModeVersion, [] { return std::vector<Bytes>{{0x3C}}; },
                      "not a SysEx message: 1 bytes starting with 0x3C", -1},
        MalformedCase{"SystemCommonNotSysEx", SingleModeVersion,
                      [] {
                          // A properly formed song position message. Being well formed does not
                          // help it: channel and real-time messages are passed over, but a system
                          // common message is a violation.
                          return std::vector<Bytes>{{0xF2, 0x00, 0x10}};
                      },
                      "not a SysEx message: 3 bytes starting with 0xF2", -1},
        MalformedCase{"NoteOnWithoutVelocity", SingleModeVersion,
                      [] {
                          // A note-on needs two data bytes. With one of them missing it is not a
                          // channel message that may be ignored.
                          return std::vector<Bytes>{{0x90, 0x3C}};
                      },
                      "not a SysEx message: 2 bytes starting with 0x90", -1},
        MalformedCase{"ProgramChangeWithTwoDataBytes", SingleModeVersion,
                      [] {
                          // Program change has a single data byte, unlike most channel messages,
                          // so three bytes are one too many here while they would be right for a
                          // note-on.
                          return std::vector<Bytes>{{0xC0, 0x05, 0x06}};
                      },
                      "not a SysEx message: 3 bytes starting with 0xC0", -1},
        MalformedCase{"ControlChangeWithAStatusByteForData", SingleModeVersion,
                      [] {
                          // The length is right for a control change, but 0x90 has its top bit set
                          // and so cannot be data.
                          return std::vector<Bytes>{{0xB0, 0x78, 0x90}};
                      },
                      "not a SysEx message: 3 bytes starting with 0xB0", -1},
        MalformedCase{"ChannelMessageTooLong", SingleModeVersion,
                      [] {
                          // The first three bytes are a complete note-on; the fourth makes the
                          // message too long for its kind.
                          return std::vector<Bytes>{{0x90, 0x3C, 0x64, 0x00}};
                      },
                      "not a SysEx message: 4 bytes starting with 0x90", -1},
        MalformedCase{"MissingF7", SingleModeVersion,
                      [] { return std::vector<Bytes>{with(frame(Identify), 10, 0x00)}; },
                      "SysEx message of 11 bytes does not end with F7", -1},
        MalformedCase{"IdentifyWithoutEnd", SingleModeVersion,
                      [] {
                          Bytes m = frame(Identify);
                          // Takes away the F7, where the row above has kept the length and put
                          // another byte in its place.
                          m.pop_back();
                          return std::vector<Bytes>{m};
                      },
                      "SysEx message of 10 bytes does not end with F7", -1},
        MalformedCase{"TooShortForAFrame", SingleModeVersion,
                      [] {
                          // Starts and ends as a SysEx message should, but has no room for the
                          // serial bytes and the command; the shortest frame is 11 bytes.
                          return std::vector<Bytes>{{0xF0, 0x00, 0x11, 0x22, 0x02, 0xF7}};
                      },
                      "message of 6 bytes is too short", -1},
        MalformedCase{"OtherMaker", SingleModeVersion,
                      [] { return std::vector<Bytes>{with(frame(Identify), 3, 0x23)}; },
                      "frame byte 3 is 0x23, expected 0x22", -1},
        MalformedCase{"WrongDeviceByte", SingleModeVersion,
                      [] { return std::vector<Bytes>{with(frame(Identify), 4, 0x03)}; },
                      "frame byte 4 is 0x03, expected 0x02", -1},
        MalformedCase{"DataInByte7OfARequest", SingleModeVersion,
                      [] { return std::vector<Bytes>{with(frame(Identify), 7, 0x01)}; },
                      "frame byte 7 is 0x01, expected 0x00", -1},
        MalformedCase{"TopBitInAPresetRequest", SingleModeVersion,
                      [] {
                          // Offset 10 is the program number. SysEx data must stay below 0x80, so
                          // 0x85 is reported as a bad byte and not as a program out of range.
                          return std::vector<Bytes>{frame(RequestPreset, {0x85, 0x01})};
                      },
                      "byte 0x85 at offset 10", -1},
        MalformedCase{"UnknownCommand03", SingleModeVersion,
                      [] { return std::vector<Bytes>{frame(0x03)}; }, "unknown command 0x03", -1},
        MalformedCase{"UnknownCommand0A", SingleModeVersion,
                      [] {
                          // One above 0x09, the command of the fourth part, and so just past the
                          // firmware messages. It gets no reply, where a malformed firmware
                          // message gets a rejection.
                          return std::vector<Bytes>{frame(0x0A, {1, 2})};
                      },
                      "unknown command 0x0A", -1},
        MalformedCase{"IdentifyWithPayload", SingleModeVersion,
                      [] { return std::vector<Bytes>{frame(Identify, {0})}; },
                      "identify request of 12 bytes: expected 11 bytes", -1},
        MalformedCase{"PresetRequestWithoutBank", SingleModeVersion,
                      [] { return std::vector<Bytes>{frame(RequestPreset, {1})}; },
                      "preset request of 12 bytes: expected 13 bytes", -1},
        MalformedCase{"PresetRequestBank16", SingleModeVersion,
                      [] {
                          // Banks go from 0 to 15, so 16 is the first that does not exist, though
                          // it is still a valid data byte.
                          return std::vector<Bytes>{frame(RequestPreset, {0, 16})};
                      },
                      "bank 16 does not exist", -1},
        MalformedCase{"PresetWriteOneByteShort", SingleModeVersion,
                      [] {
                          // A right one has 10 bytes up to the command, program and bank, 320
                          // bytes of packed data and F7, which is 333.
                          return std::vector<Bytes>{
                              withoutLast(frame(WritePreset, concat({{0, 0}, pack(Small)})))};
                      },
                      "preset write of 332 bytes: expected 333 bytes", -1},
        MalformedCase{"PresetWriteTopBitByteBits4To6", SingleModeVersion,
                      [] {
                          return std::vector<Bytes>{
                              with(frame(WritePreset, concat({{0, 0}, pack(Small)})), 16, 0x10)};
                      },
                      "top-bit byte 0x10 of group 0 in a preset write", -1},
        MalformedCase{"WholeBlockOneByteShort", SingleModeVersion,
                      [] { return std::vector<Bytes>{withoutLast(wholeBlock(0, Small))}; },
                      "firmware message 0x05 of 333 bytes: expected 334 or 143 bytes", Reject256},
        MalformedCase{"WholeLargeBlockOneByteLong", SingleModeVersion,
                      [] {
                          Bytes m = addressed(Block512, 0x00, 0x10);
                          // Goes in before the F7, which makes 655 bytes. The message would also
                          // be out of sequence on a new instrument, so the row shows that the
                          // length is looked at first.
                          m.insert(m.end() - 1, 0x00);
                          return std::vector<Bytes>{m};
                      },
                      "firmware message 0x04 of 655 bytes: expected 654 or 143 bytes", Reject512},
        MalformedCase{"TopBitDataByteInABlock", SingleModeVersion,
                      [] { return std::vector<Bytes>{with(wholeBlock(0, Small), 20, 0x81)}; },
                      "byte 0x81 at offset 20", Reject256},
        MalformedCase{"WrongChecksum", SingleModeVersion,
                      [] {
                          Bytes m = wholeBlock(0, Bytes(256, 0xFF));
                          // The right sum of this data is 0x40, as worked out for the golden block
                          // above; 0x41 differs from it by one bit.
                          return std::vector<Bytes>{with(m, 12, 0x41)};
                      },
                      "checksum 0x41 of block 0x00000 does not match its data (0x40)", Reject256},
        MalformedCase{"BlockTopBitByteBits4To6", SingleModeVersion,
                      [] {
                          // 0x1F in the top-bit byte of group 1, checksum kept right.
                          Bytes m = wholeBlock(0, Bytes(256, 0xFF));
                          // The data starts at offset 13, so group 1 takes 18 to 22 and its
                          // top-bit byte is at 22. It goes from 0x0F to 0x1F, which adds 0x10 to
                          // the sum.
                          m[22] = 0x1F;
                          // The sum is kept in seven bits, hence the mask: 0x40 becomes 0x50. Left
                          // at 0x40, the block could be refused for its checksum and the row would
                          // not test the top-bit byte.
                          m[12] = static_cast<std::uint8_t>((m[12] + 0x10) & 0x7F);
                          return std::vector<Bytes>{m};
                      },
                      "top-bit byte 0x1F of group 1 in block 0x00000 has bits 4 to 6 set",
                      Reject256},
        MalformedCase{"BlockSkipped", SingleModeVersion,
                      [] {
                          // The first block is taken, so either 0x100 or 0x000 may follow. The
                          // message must name both.
                          return std::vector<Bytes>{wholeBlock(0, Small), wholeBlock(0x200, Small)};
                      },
                      "block 0x00200 out of sequence: expected 0x00100 or 0x00000 again",
                      Reject256},
        MalformedCase{"FirstBlockNotAtZero", SingleModeVersion,
                      [] { return std::vector<Bytes>{wholeBlock(0x100, Small)}; },
                      "block 0x00100 out of sequence: expected 0x00000", Reject256},
        MalformedCase{"LargeBlockBelow80000", SingleModeVersion,
                      [] { return std::vector<Bytes>{addressed(Block512, 0x00, 0x00)}; },
                      "512-byte block at 0x00000: blocks below 0x80000 are 256 bytes", Reject512},
        MalformedCase{"SmallBlockAt80000", SingleModeVersion,
                      [] { return std::vector<Bytes>{addressed(Block256, 0x00, 0x10)}; },
                      "256-byte block at 0x80000: blocks from 0x80000 on are 512 bytes", Reject256},
        MalformedCase{"LargeBlockAtOddAddress", SingleModeVersion,
                      [] { return std::vector<Bytes>{addressed(Block512, 0x01, 0x10)}; },
                      "512-byte block at odd address 0x80100", Reject512},
        MalformedCase{"LargeBlockPastTheEnd", SingleModeVersion,
                      [] { return std::vector<Bytes>{addressed(Block512, 0x7F, 0x1F)}; },
                      "512-byte block at 0xFFF00 reaches past the end of the flash", Reject512},
        MalformedCase{"AddressBeyondTheFlash", SingleModeVersion,
                      [] { return std::vector<Bytes>{addressed(Block512, 0x00, 0x20)}; },
                      "512-byte block at 0x100000 reaches past the end", Reject512},
        MalformedCase{"WholeBlockAtASplitInstrument", SplitModeVersion,
                      [] { return std::vector<Bytes>{wholeBlock(0, Small)}; },
                      "whole-block message 0x05, but this instrument takes blocks in parts", Done},
        MalformedCase{"PartAtAWholeBlockInstrument", SingleModeVersion,
                      [] { return parts({0}, Small); },
                      "part message 0x06, but this instrument takes whole blocks", PartTaken},
        MalformedCase{"SecondPartFirst", SplitModeVersion, [] { return parts({1}, Small); },
                      "firmware part 0x07 out of order: expected 0x06 at block 0x00000", Reject256},
        MalformedCase{"LastPartAlone", SplitModeVersion, [] { return parts({2}, Small); },
                      "firmware part 0x05 out of order: expected 0x06 at block 0x00000", Reject256},
        MalformedCase{"FirstPartTwice", SplitModeVersion,
                      [] {
                          // No reply was lost, so there is no reason to begin the block again. The
                          // part is recorded as a violation, yet answered with PartTaken and not a
                          // rejection.
                          return parts({0, 0}, Small);
                      },
                      "firmware part 0x06 out of order: expected 0x07 at block 0x00000", PartTaken},
        MalformedCase{"LargeLastPartAfterSmallBlockParts", SplitModeVersion,
                      [] {
                          std::vector<Bytes> m = parts({0, 1}, Small);
                          // Index 4 is the last part of a large block, command 0x04, where the
                          // second part's length has already settled that the block is a small
                          // one. The rejection code follows the command of the message, so it is
                          // Reject512.
                          m.push_back(parts({4}, Large)[0]);
                          return m;
                      },
                      "firmware part 0x04 out of order: expected 0x05", Reject512},
        MalformedCase{"FourthPartBeforeThird", SplitModeVersion,
                      [] {
                          // The parts of a large block carry the commands 0x06, 0x07, 0x08, 0x09
                          // and 0x04 in this order; leaving out index 2 makes 0x09 arrive where
                          // 0x08 is due.
                          return parts({0, 1, 3}, Large);
                      },
                      "firmware part 0x09 out of order: expected 0x08", Reject512},
        MalformedCase{"FourthPartOneByteShort", SplitModeVersion,
                      [] {
                          std::vector<Bytes> m = parts({0, 1, 2, 3}, Large);
                          // The fourth part is the short one of a large block: four parts carry
                          // 132 bytes and this one 115, which together make the 643 bytes of
                          // address, checksum and packed data.
                          m.back() = withoutLast(m.back());
                          return m;
                      },
                      "firmware message 0x09 of 125 bytes: expected 126 bytes", Reject512},
        MalformedCase{"SecondPartOfNeitherSize", SplitModeVersion,
                      [] {
                          std::vector<Bytes> m = parts({0, 1}, Small);
                          // The second part's length tells the block's size: 70 bytes for a small
                          // block, 143 for a large one. 71 is neither.
                          m.back().insert(m.back().end() - 1, 0x00);
                          return m;
                      },
                      "firmware message 0x07 of 71 bytes: expected 143 or 70 bytes", Reject256},
        MalformedCase{"WholeBlockAmidParts", SplitModeVersion,
                      [] {
                          std::vector<Bytes> m = parts({0}, Small);
                          // The block has already begun in parts, yet the whole-block message is
                          // still written and answered Done beside its violation.
                          m.push_back(wholeBlock(0, Small));
                          return m;
                      },
                      "whole-block message 0x05", Done},
        MalformedCase{"SplitBlockWithWrongChecksum", SplitModeVersion,
                      [] {
                          std::vector<Bytes> m = parts({0, 1, 2}, Small);
                          // Flipping the lowest bit changes the byte whatever its value and leaves
                          // it below 0x80, so that it remains a valid data byte. The error can
                          // show only at the last part, once the whole block is there.
                          m.back()[12] ^= 0x01;
                          return m;
                      },
                      "checksum", Reject256}),
    [](const ::testing::TestParamInfo<MalformedCase>& test) { return test.param.name; });

TEST(SimulatedInstrumentFaults, RejectedWholeBlockIsNotWrittenAndItsResendIsCounted)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    SimulatedInstrument::Faults faults;
    // Firmware messages are counted from 0: message 0 is the first block, 1 and 2 are the first
    // two tries of the second, and its third try gets through.
    faults.rejectMessages = {1, 2};
    instrument.setFaults(faults);
    const Bytes a = blockData(256, 1), b = blockData(256, 2);
    EXPECT_EQ(replyBytes(instrument, {wholeBlock(0, a), wholeBlock(0x100, b)}),
              (Bytes{Done, Reject256}));
    EXPECT_TRUE(flashErased(instrument, 0x100, 256));
    EXPECT_EQ(replyBytes(instrument, {wholeBlock(0x100, b), wholeBlock(0x100, b)}),
              (Bytes{Reject256, Done}));
    EXPECT_TRUE(flashHolds(instrument, 0x100, b));
    EXPECT_EQ(instrument.rejectionsSent(), 2u);
    // The block went out three times but is counted once: the count is of blocks that had to be
    // sent again, not of the extra messages.
    EXPECT_EQ(instrument.blocksResent(), 1u);
    EXPECT_EQ(instrument.blocksWritten(), 2u);
    EXPECT_TRUE(instrument.violations().empty());

    // Only the rejected block may follow its rejection.
    SimulatedInstrument::Faults again;
    // New faults do not start the message count again. Four messages have gone before, so 0x200 is
    // message 4 and 0x300 is message 5.
    again.rejectMessages = {5};
    instrument.setFaults(again);
    const Bytes c = blockData(256, 3);
    EXPECT_EQ(replyBytes(instrument, {wholeBlock(0x200, c), wholeBlock(0x300, c)}),
              (Bytes{Done, Reject256}));
    // No fault is set for this message. It is rejected because the block at 0x300 is still owed,
    // and unlike the forced rejection it leaves a violation.
    EXPECT_EQ(replyBytes(instrument, {wholeBlock(0x400, c)}), (Bytes{Reject256}));
    ASSERT_EQ(instrument.violations().size(), 1u);
    EXPECT_EQ(instrument.violations()[0],
              "block 0x00400 after the rejection of block 0x00300: expected that block again");
}

// A rejected earlier part spoils its block: either the rest of the block follows and its last
// part is rejected too, or the block starts again at once. Both end with the block in flash.
TEST(SimulatedInstrumentFaults, RejectedPartSpoilsItsBlockUntilItIsSentWhole)
{
    // A large block is used because it has the most parts, which leaves room to reject one in the
    // middle.
    const Bytes data = blockData(512, 5);
    const std::vector<Bytes> block = splitBlock(0x80000, data);
    const struct {
        const char* name;
        std::uint64_t rejected; // index of the message of the block to reject
        // The parts as indices into the block, in the order sent; the replies below stand in the
        // same order, one for each.
        std::vector<std::size_t> sent;
        Bytes replies;
    } cases[] = {
        {"LastPartRejected",
         4,
         {0, 1, 2, 3, 4, 0, 1, 2, 3, 4},
         {PartTaken, PartTaken, PartTaken, PartTaken, Reject512, PartTaken, PartTaken, PartTaken,
          PartTaken, Done}},
        {"ThirdPartRejectedThenRest",
         2,
         {0, 1, 2, 3, 4, 0, 1, 2, 3, 4},
         {PartTaken, PartTaken, Reject512, PartTaken, Reject512, PartTaken, PartTaken, PartTaken,
          PartTaken, Done}},
        {"FirstPartRejectedThenRestart",
         0,
         {0, 0, 1, 2, 3, 4},
         {Reject512, PartTaken, PartTaken, PartTaken, PartTaken, Done}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedInstrument instrument(withVersion(SplitModeVersion));
        // Get to 0x80000 first: it is the first 512-byte block.
        for (std::uint32_t at = 0; at < 0x80000; at += 256)
            replyBytes(instrument, splitBlock(at, Bytes(256, 0)));
        SimulatedInstrument::Faults faults;
        // Reaching 0x80000 took 2048 small blocks of 3 messages, so the large block's first part
        // is message 6144 and the rejected index is counted from there.
        faults.rejectMessages = {2048 * 3 + c.rejected};
        instrument.setFaults(faults);

        std::vector<Bytes> sent;
        for (std::size_t i : c.sent)
            sent.push_back(block[i]);
        // When the third part is rejected and the sender goes on, the fourth is still answered
        // PartTaken, and the last is rejected as well because the block has a gap. A single fault
        // thus gives two rejections in that row.
        const Bytes replies = replyBytes(instrument, sent);
        EXPECT_EQ(replies, c.replies);
        EXPECT_TRUE(flashHolds(instrument, 0x80000, data));
        EXPECT_EQ(instrument.blocksResent(), 1u);
        // Compared with the replies themselves, so rejections that follow from a spoiled block are
        // counted together with the forced one.
        EXPECT_EQ(instrument.rejectionsSent(), static_cast<std::uint64_t>(std::count(
                                                   replies.begin(), replies.end(), Reject512)));
        EXPECT_TRUE(instrument.violations().empty()) << instrument.violations().front();
    }
}

// A reply lost on the way leaves the updater to send the block again from its first part once
// its time-out has passed; the instrument takes that without complaint and writes the block.
TEST(SimulatedInstrumentFaults, DroppedReplyIsNeverSentAndTheBlockMayStartAgain)
{
    // The updater cannot tell a lost reply from a lost message, so it starts the block again in
    // each row, even where the instrument had already written it.
    const Bytes data = blockData(256, 6);
    const std::vector<Bytes> block = splitBlock(0, data);
    const struct {
        const char* name;
        std::uint64_t dropped;
        std::vector<std::size_t> sent;
        Bytes replies;
    } cases[] = {
        {"FirstPartsReplyLost", 0, {0, 0, 1, 2}, {PartTaken, PartTaken, Done}},
        {"MiddlePartsReplyLost", 1, {0, 1, 0, 1, 2}, {PartTaken, PartTaken, PartTaken, Done}},
        {"LastPartsReplyLost",
         2,
         {0, 1, 2, 0, 1, 2},
         {PartTaken, PartTaken, PartTaken, PartTaken, Done}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedInstrument instrument(withVersion(SplitModeVersion));
        SimulatedInstrument::Faults faults;
        faults.dropReply.messages = {c.dropped};
        instrument.setFaults(faults);
        std::vector<Bytes> sent;
        for (std::size_t i : c.sent)
            sent.push_back(block[i]);
        // One reply fewer than messages sent. In the last row the block was complete before its
        // reply was lost, so it is written twice and Done shows up once.
        EXPECT_EQ(replyBytes(instrument, sent), c.replies);
        EXPECT_TRUE(flashHolds(instrument, 0, data));
        EXPECT_EQ(instrument.repliesDropped(), 1u);
        // Replies that were dropped do not count as sent. The comparison works because the
        // expected replies here are all acceptances.
        EXPECT_EQ(instrument.acceptancesSent(), c.replies.size());
        EXPECT_TRUE(instrument.violations().empty()) << instrument.violations().front();
    }

    // Without a lost reply, starting a block again in its middle is still a violation.
    SimulatedInstrument strict(withVersion(SplitModeVersion));
    // The same order of parts as in the row MiddlePartsReplyLost, but with the reply to the second
    // part delivered. Only the loss excuses the new start.
    replyBytes(strict, {block[0], block[1], block[0]});
    EXPECT_EQ(strict.violations().size(), 1u);
}

// Which replies are due late; the instrument itself answers at once and in order, the waiting is
// its sender's. Firmware messages count as for a dropped reply, preset messages among themselves.
TEST(SimulatedInstrumentFaults, LateRepliesAreMarkedByTheirMessagesIndex)
{
    const Bytes data = blockData(256, 8);
    const std::vector<Bytes> block = splitBlock(0, data);
    const Bytes presetRequest = frame(RequestPreset, {0x05, 0x01});
    const struct {
        const char* name;
        std::vector<Bytes> sent;
        // One entry for each message sent, true where its reply is due late.
        std::vector<bool> late;
    } cases[] = {
        {"FirmwareCountsWithoutIdentify",
         {frame(Identify), block[0], frame(Identify), block[1], block[2]},
         {false, false, false, true, false}},
        {"PresetMessagesCountAmongThemselves",
         {presetRequest, block[0], frame(Identify), presetRequest, block[1]},
         {false, false, false, true, true}},
        {"MalformedNeitherLateNorCounted",
         {frame(RequestPreset, {0x05, 0x10}), presetRequest, presetRequest},
         {false, false, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedInstrument instrument(withVersion(SplitModeVersion));
        SimulatedInstrument::Faults faults;
        // Index 1 applies to two counts at once: the second firmware message and the second
        // well-formed preset message. Identify requests are in neither count, and bank 16 in the
        // last row is malformed and leaves the count where it was.
        faults.lateReplies = {1};
        instrument.setFaults(faults);
        // Gets the same messages without the fault; equal replies show that lateness is a mark
        // beside the reply and changes nothing in it.
        SimulatedInstrument reference(withVersion(SplitModeVersion));
        std::vector<bool> late;
        for (const Bytes& message : c.sent) {
            EXPECT_EQ(instrument.receive(message), reference.receive(message));
            // The mark belongs to the message received last, so it must be read before the next
            // one goes in.
            late.push_back(instrument.repliesLate());
        }
        EXPECT_EQ(late, c.late);
        EXPECT_EQ(instrument.lateReplies(),
                  static_cast<std::uint64_t>(std::count(late.begin(), late.end(), true)));
    }

    // A lost reply is never late: there is nothing to send.
    SimulatedInstrument instrument(withVersion(SplitModeVersion));
    SimulatedInstrument::Faults faults;
    faults.lateReplies = {0};
    // Both faults hit message 0. The drop wins: the reply is gone, it is not marked late and the
    // count of late replies stays at zero.
    faults.dropReply.messages = {0};
    instrument.setFaults(faults);
    EXPECT_TRUE(instrument.receive(block[0]).empty());
    EXPECT_FALSE(instrument.repliesLate());
    EXPECT_EQ(instrument.lateReplies(), 0u);
}

// What a host sends on closing its output (all notes and the sustain pedal off on every channel)
// and other channel or real-time traffic: no reply, no violation, not a message of the protocol.
TEST(SimulatedInstrumentReplies, ChannelMessagesAreIgnoredAndCountedApart)
{
    const std::vector<Bytes> closing = [] {
        std::vector<Bytes> messages;
        for (std::uint8_t channel = 0; channel < 16; ++channel) {
            // The channel is the low half of the status byte, so this runs from 0xB0 to 0xBF; with
            // the two messages for each channel that makes 32.
            messages.push_back({static_cast<std::uint8_t>(0xB0 | channel), 0x78, 0x00});
            messages.push_back({static_cast<std::uint8_t>(0xB0 | channel), 0x40, 0x00});
        }
        return messages;
    }();
    // One of each other channel message at its right length, two bytes for program change and
    // channel pressure and three for the rest, then five real-time messages of a single byte.
    const std::vector<Bytes> others = {{0x80, 0x3C, 0x00},
                                       {0x9F, 0x3C, 0x64},
                                       {0xA2, 0x3C, 0x10},
                                       {0xC5, 0x10},
                                       {0xD0, 0x7F},
                                       {0xE3, 0x00, 0x40},
                                       {0xF8},
                                       {0xFA},
                                       {0xFC},
                                       {0xFE},
                                       {0xFF}};
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    SimulatedInstrument::Faults faults;
    // Silence would begin after a single message, so if even one of those below were counted, the
    // identify request at the end would go unanswered.
    faults.silentAfter = 1;
    instrument.setFaults(faults);
    for (const auto* messages : {&closing, &others})
        for (const Bytes& message : *messages) {
            SCOPED_TRACE(static_cast<int>(message[0]));
            EXPECT_TRUE(instrument.receive(message).empty());
        }
    EXPECT_TRUE(instrument.violations().empty()) << instrument.violations().front();
    // They have a count of their own; messagesReceived stays at zero because it covers the
    // messages of the protocol.
    EXPECT_EQ(instrument.channelMessagesIgnored(), closing.size() + others.size());
    EXPECT_EQ(instrument.messagesReceived(), 0u);
    // Nor do they count toward a silence: the first request after them is still answered.
    EXPECT_EQ(replyBytes(instrument, {frame(Identify), frame(Identify)}), Bytes{0x20});
    // The second request falls into the silence and gets no reply, but it did arrive and is
    // counted.
    EXPECT_EQ(instrument.messagesReceived(), 2u);
}

TEST(SimulatedInstrumentFaults, CutOffFrameGoesJustBeforeTheReply)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    SimulatedInstrument::Faults faults;
    faults.cutFrame.messages = {1};
    // Noise is switched on as well to fix the order: noise first, then the cut-off frame, then the
    // reply.
    faults.noise = SimulatedInstrument::Noise::ShortMessages;
    instrument.setFaults(faults);
    instrument.receive(wholeBlock(0, blockData(256, 1)));
    const std::vector<Bytes> answers = instrument.receive(wholeBlock(0x100, blockData(256, 2)));
    ASSERT_EQ(answers.size(), 3u);
    const Bytes acceptance = reply(Done);
    // The cut-off frame is the reply itself without its F7, so a receiver meets a new F0 before
    // the first message has ended.
    EXPECT_EQ(answers[1], Bytes(acceptance.begin(), acceptance.end() - 1));
    EXPECT_EQ(answers[2], acceptance);
    EXPECT_EQ(instrument.cutFramesSent(), 1u);
}

// Another maker's SysEx, whole and as long as asked, goes before the cut-off frame and the reply
// of the messages listed, and changes nothing the instrument does.
TEST(SimulatedInstrumentFaults, ForeignSysExGoesBeforeTheListedReplies)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    SimulatedInstrument::Faults faults;
    faults.foreignSysEx.messages = {1};
    faults.foreignSysExBytes = 3072;
    // The cut-off frame is asked for on the same message to show that the foreign message comes
    // before it. That makes three answers, the real reply last.
    faults.cutFrame.messages = {1};
    instrument.setFaults(faults);
    EXPECT_EQ(instrument.receive(wholeBlock(0, blockData(256, 1))).size(), 1u);
    const std::vector<Bytes> answers = instrument.receive(wholeBlock(0x100, blockData(256, 2)));
    ASSERT_EQ(answers.size(), 3u);
    const Bytes& foreign = answers[0];
    ASSERT_EQ(foreign.size(), 3072u);
    EXPECT_EQ(foreign.front(), 0xF0);
    EXPECT_EQ(foreign.back(), 0xF7);
    // Bytes 1 to 3 are the maker's number. If they were 00 11 22 the message could be taken for
    // one of the instrument's own.
    EXPECT_NE(Bytes(foreign.begin() + 1, foreign.begin() + 4), (Bytes{0x00, 0x11, 0x22}));
    // A byte above 0x7F in the middle would end the SysEx message early, and its length would no
    // longer be 3072 for a receiver.
    EXPECT_TRUE(std::none_of(foreign.begin() + 1, foreign.end() - 1,
                             [](std::uint8_t byte) { return byte > 0x7F; }));
    EXPECT_EQ(answers[2], reply(Done));
    EXPECT_EQ(instrument.foreignSysExSent(), 1u);
    EXPECT_EQ(instrument.blocksWritten(), 2u);
    EXPECT_TRUE(instrument.violations().empty());
}

TEST(SimulatedInstrumentFaults, SilenceAnswersNothingForItsLengthAndWritesNothing)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    SimulatedInstrument::Faults faults;
    // Message 0 is answered, messages 1 and 2 fall into the silence, and message 3 is answered
    // again. Of four messages sent, two therefore get a reply.
    faults.silentAfter = 1;
    faults.silentFor = 2;
    instrument.setFaults(faults);
    const Bytes a = blockData(256, 1);
    const Bytes b = blockData(256, 2);
    EXPECT_EQ(replyBytes(instrument, {wholeBlock(0, a), wholeBlock(0x100, b), wholeBlock(0x100, b),
                                      wholeBlock(0x100, b)}),
              (Bytes{Done, Done}));
    EXPECT_EQ(instrument.messagesIgnored(), 2u);
    // The first block and the third try of the second. Had the silent instrument written what it
    // heard, the count would be higher.
    EXPECT_EQ(instrument.blocksWritten(), 2u);
    EXPECT_TRUE(instrument.violations().empty());
}

TEST(SimulatedInstrumentFaults, RejectionCodeCanBeForced)
{
    // The block is a small one in both rounds, so Reject512 does not fit it: the forced code is
    // sent whatever the size of the block.
    for (std::uint8_t code : {Reject512, Reject256}) {
        SimulatedInstrument instrument(withVersion(SingleModeVersion));
        SimulatedInstrument::Faults faults;
        faults.rejectMessages = {0};
        faults.rejectCode = code;
        instrument.setFaults(faults);
        EXPECT_EQ(replyBytes(instrument, {wholeBlock(0, Small)}), Bytes{code});
    }
}

TEST(SimulatedInstrumentFaults, RandomRejectionsRepeatWithTheSeed)
{
    // One transfer of the lower half of the flash with a given seed; returns the reply bytes,
    // whose order shows where the rejections fell.
    const auto run = [](std::uint32_t seed) {
        SimulatedInstrument instrument(withVersion(SingleModeVersion));
        SimulatedInstrument::Faults faults;
        faults.rejectFraction = 0.1;
        faults.seed = seed;
        instrument.setFaults(faults);
        Bytes replies;
        // The address moves on only after Done, so a rejected block is sent again until it is
        // taken. That keeps the sequence right and the violations empty.
        for (std::uint32_t at = 0; at < 0x80000;) {
            const Bytes r = replyBytes(instrument, {wholeBlock(at, blockData(256, at))});
            replies.insert(replies.end(), r.begin(), r.end());
            if (r[0] == Done)
                at += 256;
        }
        EXPECT_TRUE(instrument.violations().empty());
        return replies;
    };
    const Bytes first = run(7);
    EXPECT_EQ(run(7), first);
    EXPECT_NE(run(8), first);
    const auto rejections = std::count(first.begin(), first.end(), Reject256);
    // With one message in ten rejected, 2048 blocks need about 2048 / 0.9 = 2276 messages, so
    // about 228 rejections are expected. The bounds are wide enough for the seed not to matter
    // much, yet would show a fraction that is ignored or far off.
    EXPECT_GT(rejections, 100);
    EXPECT_LT(rejections, 400);
}

TEST(SimulatedInstrumentFaults, NoiseComesBeforeEveryReplyAndIsNoReply)
{
    using Noise = SimulatedInstrument::Noise;
    const struct {
        Noise noise;
        // Checked for the first reply alone; the later ones are judged by whether they could pass
        // for a reply. With Noise::All the first is the same as for another maker.
        Bytes firstNoise;
    } cases[] = {
        {Noise::OtherMakerSysEx,
         {0xF0, 0x00, 0x11, 0x23, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24, 0xF7}},
        {Noise::WrongDeviceSysEx,
         {0xF0, 0x00, 0x11, 0x22, 0x03, 0x00, 0x00, 0x00, 0x00, 0x24, 0xF7}},
        {Noise::ShortMessages, {0xF8}},
        {Noise::MalformedFrames, {0xF0, 0x00, 0x11, 0x22, 0x02}},
        {Noise::All, {0xF0, 0x00, 0x11, 0x23, 0x02, 0x00, 0x00, 0x00, 0x00, 0x24, 0xF7}},
    };
    for (const auto& c : cases) {
        SimulatedInstrument instrument;
        SimulatedInstrument::Faults faults;
        faults.noise = c.noise;
        instrument.setFaults(faults);
        // Repeated so that noise which varies from one reply to the next is judged too, not just
        // its first form.
        for (int i = 0; i < 20; ++i) {
            const auto answers = instrument.receive(frame(Identify));
            ASSERT_EQ(answers.size(), 2u);
            if (i == 0) {
                EXPECT_EQ(answers[0], c.firstNoise);
            }
            const Bytes& noise = answers[0];
            // A reply is known by its first five bytes and by being long enough to have a command
            // byte at offset 9. The malformed frame starts with the right five bytes and is told
            // apart by its length. The temporary vector lives until the end of this expression,
            // which is as long as its iterator is used.
            const bool ours =
                noise.size() > 9 && std::equal(noise.begin(), noise.begin() + 5,
                                               Bytes{0xF0, 0x00, 0x11, 0x22, 0x02}.begin());
            EXPECT_FALSE(ours) << "noise " << i << " reads as a reply";
            EXPECT_EQ(answers[1].size(), 29u);
        }
        EXPECT_EQ(instrument.noiseSent(), 20u);
        // Requests that get no reply get no noise either.
        EXPECT_TRUE(instrument.receive(frame(0x03)).empty());
    }
}

TEST(SimulatedInstrumentFaults, UnkeptPresetWritesAreAcknowledgedOnly)
{
    SimulatedInstrument instrument;
    SimulatedInstrument::Faults faults;
    // A program is named by bank * 128 + program: bank 2, program 10 is 266.
    faults.unkeptPrograms = {2 * 128 + 10};
    instrument.setFaults(faults);
    const Bytes preset = blockData(256, 9);
    const Bytes before(instrument.preset(2, 10), instrument.preset(2, 10) + 256);
    // The loop variable is a byte because the message is built in braces, where an int that is not
    // a constant would be a narrowing conversion and not compile. Program 11 is the control: it
    // has the same data and must be kept.
    for (std::uint8_t program : std::initializer_list<std::uint8_t>{10, 11})
        EXPECT_EQ(instrument.receive(frame(WritePreset, concat({{program, 2}, pack(preset)}))),
                  std::vector<Bytes>{reply(PresetAck)});
    EXPECT_TRUE(std::equal(before.begin(), before.end(), instrument.preset(2, 10)));
    EXPECT_TRUE(std::equal(preset.begin(), preset.end(), instrument.preset(2, 11)));
    // Both writes are counted, the one that was not kept as well; the count gives no hint of the
    // fault, and neither does the acknowledgement.
    EXPECT_EQ(instrument.presetWrites(), 2u);
}

TEST(SimulatedInstrumentFaults, PresetRepliesOfTheWrongLength)
{
    // The right payload is 320 bytes. The lengths are one byte to each side of it, one that is far
    // too short and one that is twice as long.
    for (int payload : {1, 319, 321, 640}) {
        SimulatedInstrument instrument;
        SimulatedInstrument::Faults faults;
        faults.presetPayloadBytes = payload;
        instrument.setFaults(faults);
        const auto answers = instrument.receive(frame(RequestPreset, {1, 1}));
        ASSERT_EQ(answers.size(), 1u);
        // The frame adds 10 bytes in front and the F7 behind, so it stays well formed and the
        // length alone is wrong.
        EXPECT_EQ(answers[0].size(), static_cast<std::size_t>(payload) + 11);
        EXPECT_EQ(answers[0][9], PresetReply);
        EXPECT_EQ(answers[0].back(), 0xF7);
    }
}

namespace
{

// The identify reply of the default serial number, 123456789 in bytes 5 to 8, and version 2.09.
const Bytes SingleModeIdentifyReply = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x15, 0x1A, 0x6F, 0x3A, 0x20,
                                       0x02, 0x12, 'K',  'e',  'l',  'v',  'a',  'n',  'e',  '+',
                                       0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};

// Writes over the four serial bytes at offsets 5 to 8 of a copy. The list must have four bytes;
// more would run into the command byte.
Bytes withSerialBytes(Bytes reply, std::initializer_list<std::uint8_t> serial)
{
    std::copy(serial.begin(), serial.end(), reply.begin() + 5);
    return reply;
}

using Replies = std::vector<Bytes>;

} // namespace

// The replies of an instrument that says more than it was asked, after the listed firmware message
// (1: the second block) and the listed preset message (1: the write): what goes on the wire at
// once, what is set aside to go out later, and what each leaves of the flash and the presets.
TEST(SimulatedInstrumentFaults, ExtraRepliesFollowTheListedMessages)
{
    const Bytes first = blockData(256, 21), second = blockData(256, 22);
    const Bytes preset = blockData(256, 23);
    // Two counts run side by side: the blocks are firmware messages 0 and 1, the preset request
    // and the preset write are preset messages 0 and 1. A fault at index 1 thus strikes the third
    // and the fourth message, and the identify request at the end belongs to neither count.
    const std::vector<Bytes> sent = {
        wholeBlock(0, first), frame(RequestPreset, {4, 2}), wholeBlock(0x100, second),
        frame(WritePreset, concat({{9, 3}, pack(preset)})), frame(Identify)};
    // Gives the replies without a fault, from which the rows take the messages that must stay
    // unchanged.
    SimulatedInstrument reference(withVersion(SingleModeVersion));
    std::vector<Replies> clean;
    for (const Bytes& message : sent)
        clean.push_back(reference.receive(message));
    const Bytes done = reply(Done), ack = reply(PresetAck);
    const std::vector<Replies> noStale(sent.size());
    using Faults = SimulatedInstrument::Faults;
    using Count = std::uint64_t (SimulatedInstrument::*)() const;

    const struct {
        const char* name;
        std::function<void(Faults&)> fault;
        std::vector<Replies> replies; // per message sent
        // Replies that are set aside for sending later; they are not part of what receive returns.
        std::vector<Replies> stale;   // per message sent
        // The counter that belongs to the fault. Each row strikes one firmware and one preset
        // message, so the same value of 2 fits all of them.
        Count count;
    } cases[] = {
        {"Twice",
         [](Faults& f) { f.twiceReplies = {1}; },
         {clean[0], clean[1], {done, done}, {ack, ack}, clean[4]},
         noStale,
         &SimulatedInstrument::repliesSentTwice},
        {"ForeignSerialIsItsOwnPlusOne",
         [](Faults& f) { f.foreignAcceptances = {1}; },
         {clean[0],
          clean[1],
          {done, withSerialBytes(done, {0x16, 0x1A, 0x6F, 0x3A})},
          {ack, withSerialBytes(ack, {0x16, 0x1A, 0x6F, 0x3A})},
          clean[4]},
         noStale,
         &SimulatedInstrument::foreignAcceptances},
        {"ForeignSerialGiven",
         [](Faults& f) {
             f.foreignAcceptances = {1};
             // The largest serial, which packs to four bytes of 0x7F.
             f.foreignSerial = 0x0FFFFFFF;
         },
         {clean[0],
          clean[1],
          {done, withSerialBytes(done, {0x7F, 0x7F, 0x7F, 0x7F})},
          {ack, withSerialBytes(ack, {0x7F, 0x7F, 0x7F, 0x7F})},
          clean[4]},
         noStale,
         &SimulatedInstrument::foreignAcceptances},
        {"UnaskedIdentify",
         [](Faults& f) { f.unaskedIdentify = {1}; },
         {clean[0],
          clean[1],
          {done, SingleModeIdentifyReply},
          {ack, SingleModeIdentifyReply},
          clean[4]},
         noStale,
         &SimulatedInstrument::unaskedIdentifyReplies},
        {"StaleAcceptanceSetAside",
         [](Faults& f) { f.staleAcceptances = {1}; },
         clean,
         {{}, {}, {done}, {ack}, {}},
         &SimulatedInstrument::staleAcceptances},
        {"OvertakingRepliesComeAfterTheIdentifyReply",
         [](Faults& f) { f.overtakingReplies = {1}; },
         {clean[0], clean[1], {}, {}, {SingleModeIdentifyReply, done, ack}},
         noStale,
         &SimulatedInstrument::overtakingRepliesSent},
        {"PresetRequestTwice",
         [](Faults& f) { f.twiceReplies = {0}; },
         {{done, done}, {clean[1][0], clean[1][0]}, clean[2], clean[3], clean[4]},
         noStale,
         &SimulatedInstrument::repliesSentTwice},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimulatedInstrument instrument(withVersion(SingleModeVersion));
        Faults faults;
        c.fault(faults);
        instrument.setFaults(faults);
        for (std::size_t i = 0; i < sent.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(instrument.receive(sent[i]), c.replies[i]);
            // Read after each message, since it tells about the message received last; in the
            // stale row it is empty again after the next request.
            EXPECT_EQ(instrument.staleReplies(), c.stale[i]);
            EXPECT_FALSE(instrument.repliesLate());
        }
        // The parentheses are needed because a call binds tighter than the .* operator.
        EXPECT_EQ((instrument.*c.count)(), 2u);
        // In the overtaking row the closing identify request has let the held replies go, so
        // nothing is left over.
        EXPECT_EQ(instrument.repliesHeld(), 0u);
        EXPECT_TRUE(flashHolds(instrument, 0, first));
        EXPECT_TRUE(flashHolds(instrument, 0x100, second));
        // The write was to bank 3, program 9, sent as {9, 3}. The extra replies must not keep the
        // preset or the blocks from being stored as usual.
        EXPECT_TRUE(std::equal(preset.begin(), preset.end(), instrument.preset(3, 9)));
        EXPECT_TRUE(instrument.violations().empty()) << instrument.violations().front();
    }
}

// After a rejection the extra acceptance is one of a completed block: the instrument seems to
// have taken what it did not.
TEST(SimulatedInstrumentFaults, ExtraAcceptanceAfterARejectionSaysBlockDone)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    SimulatedInstrument::Faults faults;
    // All three faults hit the same message: the reply is a rejection, and both extra messages say
    // Done with nothing written.
    faults.rejectMessages = {0};
    faults.foreignAcceptances = {0};
    faults.staleAcceptances = {0};
    instrument.setFaults(faults);
    EXPECT_EQ(instrument.receive(wholeBlock(0, Small)),
              (Replies{reply(Reject256), withSerialBytes(reply(Done), {0x16, 0x1A, 0x6F, 0x3A})}));
    EXPECT_EQ(instrument.staleReplies(), Replies{reply(Done)});
    EXPECT_TRUE(flashErased(instrument, 0, 256));
    EXPECT_EQ(instrument.rejectionsSent(), 1u);
    // The extra acceptances have counters of their own and are left out here, so this count still
    // says how many messages were really accepted.
    EXPECT_EQ(instrument.acceptancesSent(), 0u);
}

// Held replies wait for an identify request however many messages come between, in their order,
// and the identify request that releases them is answered first.
TEST(SimulatedInstrumentFaults, OvertakingRepliesWaitForTheNextIdentifyRequest)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    SimulatedInstrument::Faults faults;
    faults.overtakingReplies = {0, 1};
    // Message 1 is both rejected and held, so the two held replies differ and their order can be
    // seen when they come out.
    faults.rejectMessages = {1};
    instrument.setFaults(faults);
    const Bytes data = blockData(256, 31);
    EXPECT_TRUE(instrument.receive(wholeBlock(0, data)).empty());
    EXPECT_TRUE(instrument.receive(wholeBlock(0x100, data)).empty());
    EXPECT_EQ(instrument.repliesHeld(), 2u);
    // Message 2 has no fault and is answered at once, ahead of the two older replies. It is the
    // rejected block sent again, which the instrument expects although its sender has not yet seen
    // the rejection.
    EXPECT_EQ(replyBytes(instrument, {wholeBlock(0x100, data)}), Bytes{Done});
    EXPECT_EQ(instrument.receive(frame(Identify)),
              (Replies{SingleModeIdentifyReply, reply(Done), reply(Reject256)}));
    EXPECT_EQ(instrument.repliesHeld(), 0u);
    EXPECT_EQ(instrument.overtakingRepliesSent(), 2u);
    // The held replies were let go once and do not come again with the next identify request.
    EXPECT_EQ(instrument.receive(frame(Identify)), Replies{SingleModeIdentifyReply});
    EXPECT_TRUE(flashHolds(instrument, 0x100, data));
    EXPECT_TRUE(instrument.violations().empty()) << instrument.violations().front();
}

// The Nth, 2Nth... firmware message is answered after an erase: identify and preset requests
// do not count, and a reply lost on the way still cost the pause.
TEST(SimulatedInstrumentFaults, ErasePausesComeEveryNthFirmwareMessage)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    SimulatedInstrument::Faults faults;
    faults.erasePauseEvery = 3;
    // Message 5 is the sixth, the one with the second pause, so the lost reply and the pause fall
    // together.
    faults.dropReply.messages = {5};
    instrument.setFaults(faults);
    std::vector<bool> pauses;
    // Seven blocks, one more than the second pause needs, to show that the pause ends with its
    // message.
    for (std::uint32_t block = 0; block < 7; ++block) {
        instrument.receive(frame(Identify));
        // Read after each kind of message, three entries for each block, so that a pause put on an
        // identify or preset request would show too.
        pauses.push_back(instrument.pausesForErase());
        instrument.receive(frame(RequestPreset, {1, 1}));
        pauses.push_back(instrument.pausesForErase());
        instrument.receive(wholeBlock(block * 0x100, blockData(256, block)));
        pauses.push_back(instrument.pausesForErase());
    }
    std::vector<bool> expected(pauses.size(), false);
    // The entry for a block's own message is at block * 3 + 2. The third and sixth blocks have the
    // numbers 2 and 5, which gives the entries 8 and 17 out of 21.
    expected[2 * 3 + 2] = expected[5 * 3 + 2] = true;
    EXPECT_EQ(pauses, expected);
    EXPECT_EQ(instrument.erasePauses(), 2u);
    EXPECT_EQ(instrument.repliesDropped(), 1u);
    EXPECT_TRUE(instrument.violations().empty()) << instrument.violations().front();
}

// What arrived, by kind, whatever became of it: silenced, malformed and channel messages too.
TEST(SimulatedInstrumentReplies, EverythingReceivedIsCountedByKind)
{
    SimulatedInstrument instrument(withVersion(SingleModeVersion));
    SimulatedInstrument::Faults faults;
    // Set so that the list runs into the silence before its end; what arrives then must be counted
    // all the same.
    faults.silentAfter = 5;
    instrument.setFaults(faults);
    const std::vector<Bytes> sent = {frame(Identify),
                                     wholeBlock(0, Small),
                                     frame(RequestPreset, {1, 1}),
                                     frame(WritePreset, concat({{2, 2}, pack(Small)})),
                                     {0xB0, 0x78, 0x00},
                                     withoutLast(wholeBlock(0x100, Small)),
                                     frame(Identify),
                                     {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00}};
    for (const Bytes& message : sent)
        instrument.receive(message);
    const sim::TrafficCount& received = instrument.received();
    // The kinds below add up to the same eight messages: two identify requests, two firmware
    // messages, one preset request, one preset write and two others.
    EXPECT_EQ(received.total(), sent.size());
    EXPECT_EQ(received.with(Identify), 2u);
    // Takes the range of commands from 0x04 to 0x09, all the firmware messages. The block that is
    // one byte short is counted here by its command, although it is malformed.
    EXPECT_EQ(received.withAnyOf(Block512, Part4), 2u);
    EXPECT_EQ(received.with(RequestPreset), 1u);
    EXPECT_EQ(received.with(WritePreset), 1u);
    // The control change and the last message, which stops after six bytes and has no command byte
    // to be counted by.
    EXPECT_EQ(received.other(), 2u);
}
