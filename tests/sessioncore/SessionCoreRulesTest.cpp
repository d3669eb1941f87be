// The connection's rules on replies and the firmware transfer's stop-and-wait, on their own: no
// Qt, no port, no instrument. The fake writer and host write down every message the rules send;
// the test answers with decoded replies and moves the time. Each case is judged by what was sent
// and how the work ended.
#include "CoreRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using Sent = std::vector<std::string>;

// A row is judged on two things: the messages logged from the index its script returns, and the
// way the update ended. A row that looks at the end alone returns the log's size and leaves the
// expected messages empty.
struct Case {
    const char* name;
    // Runs the case from the first block sent; returns where in the log the messages to judge
    // begin.
    std::function<std::size_t(Rig&)> script;
    // Compared with the beginning of what was sent, so messages that follow the listed ones are
    // let through. Empty means no message is compared.
    Sent expected;
    std::optional<StopReason> stop;
};

// One balanced fence, then a segment with a surplus reply found at its fence.
void balancedThenShifted(Rig& rig)
{
    // The balanced fence in front keeps the failed fences from coming in a row, so repeating this
    // pair runs into the limit on shifts and not the one on consecutive failures.
    rig.answerToFence();
    rig.answer();
    rig.answerToFence();
    rig.reply(ReplyResult::BlockAck24);
    rig.answer();
}

const Case Cases[] = {
    {"an acceptance lets the next block go",
     [](Rig& rig) {
         rig.reply(ReplyResult::BlockAck25);
         return std::size_t{0};
     },
     {"start", "next"},
     {}},
    {"a fence that balances lets the held block go",
     [](Rig& rig) {
         // The index returned here is where judging starts, so the expected list opens with the
         // fence's own "identify" and not with "start".
         const std::size_t from = rig.answerToFence();
         rig.answer();
         return from;
     },
     {"identify", "next"},
     {}},
    {"a surplus reply found at the fence sends again from the first block",
     [](Rig& rig) {
         const std::size_t from = rig.answerToFence();
         // The extra acceptance comes in before the fence's identify reply, so the fence closes
         // with one reply too many, and "rewind" must come before the next block.
         rig.reply(ReplyResult::BlockAck24);
         rig.answer();
         return from;
     },
     {"identify", "rewind", "next"},
     {}},
    {"a rejection goes again, of its size, once a fence has balanced",
     [](Rig& rig) {
         rig.reply(ReplyResult::BlockNack512);
         // Closes the fence that followed the 512 rejection and lets "again512" out; the 256
         // rejection after it is then about that resent block.
         rig.answer();
         rig.reply(ReplyResult::BlockNack256);
         rig.answer();
         return std::size_t{0};
     },
     {"start", "identify", "again512", "identify", "again256"},
     {}},
    {"a silence resynchronizes; the late reply is dropped, the block goes again and a fence "
     "follows",
     [](Rig& rig) {
         rig.silence();
         rig.reply(ReplyResult::BlockAck24);
         rig.reply(ReplyResult::DeviceInfo);
         // The first answer is for the resent block and brings out the fence; the second is for
         // that fence and releases "next".
         rig.answer();
         rig.answer();
         return std::size_t{0};
     },
     {"start", "identify", "resend", "identify", "next"},
     {}},
    {"a second late reply in one resynchronization is a shift",
     [](Rig& rig) {
         rig.silence();
         rig.reply(ReplyResult::BlockAck24);
         // One late acceptance would be dropped, as in the row above. The second one before the
         // DeviceInfo reply turns the resend into a rewind.
         rig.reply(ReplyResult::BlockAck24);
         rig.reply(ReplyResult::DeviceInfo);
         return std::size_t{0};
     },
     {"start", "identify", "rewind", "next"},
     {}},
    {"a fence answered late stays a fence",
     [](Rig& rig) {
         const std::size_t from = rig.answerToFence();
         // The silence falls on an open fence, so the identify request is repeated and no block
         // goes again.
         rig.silence();
         rig.answer();
         return from;
     },
     {"identify", "identify", "next"},
     {}},
    {"silence until the give-up time stops the update",
     [](Rig& rig) {
         // The bound of 64 ends the loop even if the rules do not give up; the row then fails on
         // the missing stop reason and does not hang.
         for (int i = 0; i < 64 && !rig.stopped; ++i)
             rig.silence();
         return rig.log.size();
     },
     {},
     StopReason::Silent},
    {"another instrument's identify reply at a fence stops the update",
     [](Rig& rig) {
         rig.answerToFence();
         rig.otherInstrument = true;
         rig.answer();
         return rig.log.size();
     },
     {},
     StopReason::OtherInstrument},
    {"the same block rejected too often in a row stops the update",
     [](Rig& rig) {
         for (int i = 0; i < FirmwareCore::MaxRejectionsInARow; ++i) {
             // Checked at the start of each round, so a stop that comes too early fails here,
             // while one that has not come by the last round fails in the test body.
             EXPECT_FALSE(rig.stopped);
             rig.reply(ReplyResult::BlockNack256);
             rig.answer();
         }
         return rig.log.size();
     },
     {},
     StopReason::BlockRejected},
    {"fences failing in a row stop the update",
     [](Rig& rig) {
         for (int i = 0; i < ReplyLedger::FailedFencesToStop; ++i) {
             EXPECT_FALSE(rig.stopped);
             rig.answerToFence();
             rig.reply(ReplyResult::BlockAck24);
             rig.answer();
         }
         return rig.log.size();
     },
     {},
     StopReason::UnbalancedReplies},
    {"shifts between balanced fences stop the update at the last one allowed",
     [](Rig& rig) {
         for (int i = 0; i < ReplyLedger::ShiftsToStop; ++i) {
             EXPECT_FALSE(rig.stopped);
             balancedThenShifted(rig);
         }
         return rig.log.size();
     },
     {},
     StopReason::UnbalancedReplies},
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of Case.
// Without it a failing row is printed as raw bytes.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class Rules : public testing::TestWithParam<Case>
{
};

TEST_P(Rules, SendAndEndAsTheRulesSay)
{
    const Case& c = GetParam();
    Rig rig;
    rig.startUpdate();
    const std::size_t from = c.script(rig);
    const Sent sent = rig.since(from);
    if (!c.expected.empty()) {
        // The smaller size keeps the end iterator inside the log when fewer messages came than
        // expected; the shorter list then differs and the row fails.
        const auto length = static_cast<std::ptrdiff_t>(std::min(sent.size(), c.expected.size()));
        EXPECT_EQ(Sent(sent.begin(), sent.begin() + length), c.expected);
    }
    // A row without a stop reason expects an empty optional: the update must still be running when
    // its script ends.
    EXPECT_EQ(rig.stopped, c.stop);
    EXPECT_FALSE(rig.succeeded);
}

INSTANTIATE_TEST_SUITE_P(Cases, Rules, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& param) {
                             std::string name = param.param.name;
                             // GoogleTest takes only letters, digits and underscores in a test
                             // name. Two rows whose names differ in punctuation alone would end up
                             // with the same one.
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Every message answered: each block goes once, the last fence comes before the success.
TEST(Rules, AWholeTransferAnsweredSucceedsAfterItsLastFence)
{
    Rig rig;
    rig.startUpdate();
    rig.answerAll();
    // The first blocks advance the progress by one step, the later ones by the coarse step, so the
    // remaining steps divided by the coarse step give the number of later blocks.
    constexpr int Blocks = FirmwareCore::ProgressFineSteps +
                           (FirmwareCore::ProgressTotal - FirmwareCore::ProgressFineSteps) /
                               FirmwareCore::ProgressCoarseStep;
    EXPECT_TRUE(rig.succeeded);
    EXPECT_FALSE(rig.stopped);
    // The first block goes with "start" and the later ones with "next", so the two are added up.
    EXPECT_EQ(rig.count("start") + rig.count("next"), Blocks);
    EXPECT_EQ(rig.count("rewind") + rig.count("resend"), 0);
    EXPECT_EQ(rig.flash, std::vector<int>(Blocks, 1));
    EXPECT_EQ(rig.log.back(), "identify");
}

} // namespace
