// The connection's rules on replies and the firmware transfer's stop-and-wait, on their own: no
// Qt, no port, no instrument. The fake writer and host write down every message the rules send;
// the test answers with decoded replies and moves the time. Each case is judged by what was sent
// and how the work ended.
#include "FirmwareCore.h"
#include "FirmwareWriter.h"
#include "NoExchange.h"
#include "ReplyLedger.h"
#include "ReplyWait.h"
#include "SessionCore.h"
#include "VirtualClock.h"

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

// Every message a whole block, numbered from 1; what was sent goes into the log.
class FakeWriter : public FirmwareWriter
{
public:
    explicit FakeWriter(std::vector<std::string>& log) : log_(log) {}

    bool startTransfer() override
    {
        block_ = 0;
        return send("start");
    }
    bool nextBlock() override { return send("next"); }
    bool resendBlock() override { return again("resend"); }
    bool writeAgain(BlockSize size) override
    {
        return again(size == BlockSize::Large ? "again512" : "again256");
    }
    void rewind() override
    {
        log_.emplace_back("rewind");
        block_ = 0;
        completed_ = 0;
    }

    bool lastEndsBlock() const override { return true; }
    int lastSentLength() const override { return MessageBytes; }
    std::uint32_t sentBlockOffset() const override { return block_ * BlockBytes; }
    std::uint64_t messagesSent() const override { return messages_; }
    std::int32_t retries() const override { return retries_; }
    void countRetry() override { ++retries_; }

    static constexpr int MessageBytes = 300;
    static constexpr std::uint32_t BlockBytes = 256;

private:
    bool send(const char* what)
    {
        log_.emplace_back(what);
        ++messages_;
        ++block_;
        const bool fresh = block_ > completed_;
        completed_ = std::max(completed_, block_);
        return fresh;
    }
    bool again(const char* what)
    {
        log_.emplace_back(what);
        ++messages_;
        return false;
    }

    std::vector<std::string>& log_;
    std::uint32_t block_ = 0;
    std::uint32_t completed_ = 0;
    std::uint64_t messages_ = 0;
    std::int32_t retries_ = 0;
};

// One connection on the fakes, identified, its first block sent. The identify replies are of the
// same instrument unless otherInstrument says otherwise.
class Rig : private SessionCore::Host, private FirmwareCore::Events
{
public:
    Rig()
        : writer_(log), wait_(VirtualClock::made(clock_)), transfer(writer_, wait_, ledger_, *this),
          session(wait_, ledger_, transfer, exchange_, *this)
    {
        wait_.onSilence([this] { session.silence(); });
        session.opened();
        reply(ReplyResult::DeviceInfo);
        log.clear();
        session.beginWork();
        transfer.reset();
        transfer.begin();
        session.workStarted();
    }

    void reply(ReplyResult result) { session.dispatch(result); }
    // The answer the instrument gives to the last message: an acceptance, or the identify reply.
    void answer()
    {
        reply(log.back() == "identify" ? ReplyResult::DeviceInfo : ReplyResult::BlockAck24);
    }
    // Answers until the work ends, at most `limit` times.
    void answerAll(int limit = 1 << 14)
    {
        for (int i = 0; i < limit && session.working(); ++i)
            answer();
    }
    void silence() { clock_->expireNow(); }
    int count(const std::string& what) const
    {
        return static_cast<int>(std::count(log.begin(), log.end(), what));
    }
    // The messages sent from `from` on.
    std::vector<std::string> since(std::size_t from) const
    {
        return {log.begin() + static_cast<std::ptrdiff_t>(from), log.end()};
    }

    std::vector<std::string> log;
    bool otherInstrument = false;
    bool succeeded = false;
    std::optional<StopReason> stopped;

private:
    void sendIdentify() override { log.emplace_back("identify"); }
    bool sameSerial() const override { return !otherInstrument; }
    bool sameInstrument() const override { return !otherInstrument; }
    void keepIdentity() override {}
    void restoreIdentity() override {}
    void onIdentified() override {}
    void onDeviceInfo() override {}
    void onReadBackEnded(bool) override {}
    void onStillConnecting(bool) override {}
    void onStatusZero() override {}
    void onUpdateStopped(StopReason reason) override { stopped = reason; }
    void onPortsGone(StopReason reason) override { stopped = reason; }
    void onExchangeStopped(StopReason reason) override { stopped = reason; }

    void onProgress(std::int32_t) override {}
    void onSuccess(std::int32_t) override
    {
        succeeded = true;
        session.transferSucceeded();
    }
    void onFenceNeeded() override { session.fenceNeeded(); }
    void onRejectedTooOften() override { session.stopWork(StopReason::BlockRejected); }

    FakeWriter writer_;
    VirtualClock* clock_ = nullptr;
    NoExchange exchange_;
    ReplyLedger ledger_;
    ReplyWait wait_;

public:
    FirmwareCore transfer;
    SessionCore session;
};

using Sent = std::vector<std::string>;

struct Case {
    const char* name;
    // Runs the case from the first block sent; returns where in the log the messages to judge
    // begin.
    std::function<std::size_t(Rig&)> script;
    Sent expected;
    std::optional<StopReason> stop;
};

// Answers until the work holds its next block for a fence; where the fence's identify is.
std::size_t toFence(Rig& rig)
{
    for (int i = 0; i <= ReplyLedger::FenceEveryMessages && rig.log.back() != "identify"; ++i)
        rig.answer();
    return rig.log.size() - 1;
}

// One balanced fence, then a segment with a surplus reply found at its fence.
void balancedThenShifted(Rig& rig)
{
    toFence(rig);
    rig.answer();
    toFence(rig);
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
         const std::size_t from = toFence(rig);
         rig.answer();
         return from;
     },
     {"identify", "next"},
     {}},
    {"a surplus reply found at the fence sends again from the first block",
     [](Rig& rig) {
         const std::size_t from = toFence(rig);
         rig.reply(ReplyResult::BlockAck24);
         rig.answer();
         return from;
     },
     {"identify", "rewind", "next"},
     {}},
    {"a rejection goes again, of its size, once a fence has balanced",
     [](Rig& rig) {
         rig.reply(ReplyResult::BlockNack512);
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
         rig.reply(ReplyResult::BlockAck24);
         rig.reply(ReplyResult::DeviceInfo);
         return std::size_t{0};
     },
     {"start", "identify", "rewind", "next"},
     {}},
    {"a fence answered late stays a fence",
     [](Rig& rig) {
         const std::size_t from = toFence(rig);
         rig.silence();
         rig.answer();
         return from;
     },
     {"identify", "identify", "next"},
     {}},
    {"silence until the give-up time stops the update",
     [](Rig& rig) {
         for (int i = 0; i < 64 && !rig.stopped; ++i)
             rig.silence();
         return rig.log.size();
     },
     {},
     StopReason::Silent},
    {"another instrument's identify reply at a fence stops the update",
     [](Rig& rig) {
         toFence(rig);
         rig.otherInstrument = true;
         rig.answer();
         return rig.log.size();
     },
     {},
     StopReason::OtherInstrument},
    {"the same block rejected too often in a row stops the update",
     [](Rig& rig) {
         for (int i = 0; i < FirmwareCore::MaxRejectionsInARow; ++i) {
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
             toFence(rig);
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
    const std::size_t from = c.script(rig);
    const Sent sent = rig.since(from);
    if (!c.expected.empty()) {
        const auto length = static_cast<std::ptrdiff_t>(std::min(sent.size(), c.expected.size()));
        EXPECT_EQ(Sent(sent.begin(), sent.begin() + length), c.expected);
    }
    EXPECT_EQ(rig.stopped, c.stop);
    EXPECT_FALSE(rig.succeeded);
}

INSTANTIATE_TEST_SUITE_P(Cases, Rules, testing::ValuesIn(Cases),
                         [](const testing::TestParamInfo<Case>& param) {
                             std::string name = param.param.name;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });

// Every message answered: each block goes once, the last fence comes before the success.
TEST(Rules, AWholeTransferAnsweredSucceedsAfterItsLastFence)
{
    Rig rig;
    rig.answerAll();
    constexpr int Blocks = FirmwareCore::ProgressFineSteps +
                           (FirmwareCore::ProgressTotal - FirmwareCore::ProgressFineSteps) /
                               FirmwareCore::ProgressCoarseStep;
    EXPECT_TRUE(rig.succeeded);
    EXPECT_FALSE(rig.stopped);
    EXPECT_EQ(rig.count("start") + rig.count("next"), Blocks);
    EXPECT_EQ(rig.count("rewind") + rig.count("resend"), 0);
    EXPECT_EQ(rig.log.back(), "identify");
}

} // namespace
