// The preset exchange's walk on its own, without Qt: judged by what the rig's instrument holds
// after it, what went to it, and how the walk ended.
#include "CoreRig.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace
{

using Places = std::vector<std::pair<int, int>>;

// The store as the instrument holds it, but for the programs at `changed`.
void storeFromDevice(Rig& rig, const Places& changed)
{
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int program = 0; program < PresetStore::ProgramsPerBank; ++program)
            rig.exchange.presetStore.fromDevice(bank, program, rig.held(bank, program).data());
    for (const auto& [bank, program] : changed)
        rig.exchange.presetStore.program(bank, program)[3] ^= 0x40;
}

// Programs where the instrument and the store, in the device's form, differ.
Places differing(Rig& rig)
{
    Places places;
    std::vector<std::uint8_t> expected(PresetStore::ProgramBytes);
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int program = 0; program < PresetStore::ProgramsPerBank; ++program) {
            rig.exchange.presetStore.toDevice(bank, program, expected.data());
            if (expected != rig.held(bank, program))
                places.emplace_back(bank, program);
        }
    return places;
}

TEST(PresetRules, ABackupHoldsEveryProgramReadOnceAndEndsAfterAFence)
{
    Rig rig;
    rig.startExchange(true);
    rig.answerAll();
    EXPECT_EQ(rig.outcome, PresetCore::Outcome::Complete);
    EXPECT_TRUE(rig.exchange.storeComplete());
    EXPECT_EQ(differing(rig), Places{});
    EXPECT_EQ(rig.countStarting("request"), PresetStore::Programs);
    EXPECT_EQ(rig.log.back(), "identify");
}

struct RestoreCase {
    const char* name;
    bool compareOnly;
    Places stubborn;
    PresetCore::Outcome outcome;
    int writes;
    Places left; // still differing from the store at the end
};

void PrintTo(const RestoreCase& c, std::ostream* out)
{
    *out << c.name;
}

const Places Changed = {{0, 5}, {3, 77}, {15, 127}};

const RestoreCase RestoreCases[] = {
    {"writes what differs, once each", false, {}, PresetCore::Outcome::Complete, 3, {}},
    {"a dry run writes nothing", true, {}, PresetCore::Outcome::Complete, 0, Changed},
    {"a program the instrument does not keep is given up after its write-backs",
     false,
     {{3, 77}},
     PresetCore::Outcome::Unmatched,
     2 + PresetCore::MaxWriteBacks,
     {{3, 77}}},
};

class Restore : public testing::TestWithParam<RestoreCase>
{
};

TEST_P(Restore, LeavesTheInstrumentAsTheStoreSays)
{
    const RestoreCase& c = GetParam();
    Rig rig;
    storeFromDevice(rig, Changed);
    for (const auto& [bank, program] : c.stubborn)
        rig.stubborn.mark(bank, program);
    rig.exchange.compareOnly = c.compareOnly;
    rig.startExchange(false);
    rig.answerAll();
    EXPECT_EQ(rig.outcome, c.outcome);
    EXPECT_EQ(rig.countStarting("write"), c.writes);
    EXPECT_EQ(differing(rig), c.left);
    EXPECT_EQ(rig.exchange.marks().count(), static_cast<int>(Changed.size()));
    for (const auto& [bank, program] : Changed)
        EXPECT_TRUE(rig.exchange.marks().marked(bank, program));
    EXPECT_EQ(rig.exchange.unmatched().size(), c.stubborn.size());
}

INSTANTIATE_TEST_SUITE_P(Cases, Restore, testing::ValuesIn(RestoreCases));

std::string request(int bank, int program)
{
    return FakePresets::message("request", bank, program);
}

TEST(PresetRules, AMalformedReplyIsDroppedAndTheRequestGoesAgainAfterTheSilence)
{
    Rig rig;
    rig.startExchange(true);
    rig.reply(ReplyResult::PresetData);
    rig.silence();
    rig.answer();
    const std::vector<std::string> expected = {request(0, 0), "identify", request(0, 0)};
    EXPECT_EQ(rig.log, expected);
}

TEST(PresetRules, ASilenceAfterAWriteBackSendsTheWriteBackAgain)
{
    Rig rig;
    storeFromDevice(rig, {{0, 0}});
    rig.startExchange(false);
    rig.answer();
    rig.silence();
    rig.answer();
    const std::string write = FakePresets::message("write", 0, 0);
    const std::vector<std::string> expected = {request(0, 0), write, "identify", write};
    EXPECT_EQ(rig.log, expected);
}

// A stale reply taken for the next request makes a dry run's comparisons wrong until the fence
// finds the shift; from the last good fence on it compares again, keeping what it found before
// that fence, and only what really differs stays marked.
TEST(PresetRules, AShiftFoundAtAFenceReadsAgainFromTheLastGoodOneAndForgetsItsMarks)
{
    Rig rig;
    storeFromDevice(rig, {{0, 3}, {1, 5}});
    rig.exchange.compareOnly = true;
    rig.startExchange(false);
    rig.answerToFence();
    rig.answer();
    ASSERT_EQ(rig.log.back(), request(1, 0));
    while (rig.log.back() != request(1, 10))
        rig.answer();
    rig.presetReply(1, 9);
    EXPECT_TRUE(rig.exchange.marks().marked(1, 10));
    rig.answerToFence();
    rig.presetReply(1, 10);
    rig.answer();
    EXPECT_EQ(rig.log.back(), request(1, 0));
    EXPECT_FALSE(rig.exchange.marks().marked(1, 10));
    rig.answerAll();
    EXPECT_EQ(rig.outcome, PresetCore::Outcome::Complete);
    EXPECT_EQ(rig.exchange.marks().count(), 2);
    EXPECT_TRUE(rig.exchange.marks().marked(0, 3));
    EXPECT_TRUE(rig.exchange.marks().marked(1, 5));
    EXPECT_EQ(rig.countStarting("write"), 0);
}

TEST(PresetRules, SilenceUntilTheGiveUpTimeStopsTheExchange)
{
    Rig rig;
    rig.startExchange(true);
    for (int i = 0; i < 64 && !rig.stopped; ++i)
        rig.silence();
    EXPECT_EQ(rig.stopped, StopReason::Silent);
    EXPECT_EQ(rig.outcome, PresetCore::Outcome::Stopped);
    EXPECT_FALSE(rig.exchange.storeComplete());
}

} // namespace
