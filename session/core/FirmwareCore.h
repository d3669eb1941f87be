// The firmware transfer's rules, stop-and-wait: counts the blocks the writer completes, sends the
// next message on each acceptance and the block again on each rejection, and ends when the device
// has accepted the last message of the last block. Every message it sends is watched for its
// answer; what happens after a silence is the session's, which calls resendOutstanding once no
// late reply can follow. Before the end, before acting on a rejection and every so many messages
// it holds its next message for a fence (ReplyLedger): only a balanced fence lets the success or
// the resend go, and one that does not balance starts the transfer again from its first block.
// Plain C++ and no I/O: the writer sends, the events go to whoever runs it.
#pragma once

#include "FirmwareWriter.h"
#include "Protocol.h"
#include "ReplyLedger.h"
#include "ReplyWait.h"
#include "SessionWork.h"

#include <cstdint>

class FirmwareCore : public SessionWork
{
public:
    // What the transfer tells whoever runs it, in the order it happens.
    class Events
    {
    public:
        virtual ~Events() = default;
        virtual void onProgress(std::int32_t count) = 0;
        virtual void onSuccess(std::int32_t retries) = 0;
        // The next message waits for a fence.
        virtual void onFenceNeeded() = 0;
        // The same block was rejected MaxRejectionsInARow times in a row.
        virtual void onRejectedTooOften() = 0;
    };

    // The block count: one step per 256-byte block while below FineSteps, then CoarseStep per
    // 512-byte block, up to ProgressTotal for the whole loaded image.
    static constexpr std::int32_t ProgressFineSteps = 2048;
    static constexpr std::int32_t ProgressCoarseStep = 10;
    static constexpr std::int32_t ProgressTotal = 10848;

    // Rejections in a row of one whole block that end the update. On a cable that spoils one
    // message in twenty, a split 512-byte block fails a quarter of its tries, and sixteen in a
    // row happen once in ten billion blocks; an instrument that turns a block down that often
    // on a working link will not take it.
    static constexpr int MaxRejectionsInARow = 16;

    FirmwareCore(FirmwareWriter& writer, ReplyWait& wait, ReplyLedger& ledger, Events& events);
    FirmwareCore(const FirmwareCore&) = delete;
    FirmwareCore& operator=(const FirmwareCore&) = delete;

    // The transfer runs from reset on (the image is loaded), its first message goes at begin.
    void reset();
    void begin();
    // Acts on acceptances and rejections while the transfer runs; everything else is not its.
    void handleReply(ReplyResult result);
    void takeReply(ReplyResult result) override { handleReply(result); }
    // Sends the current block again from its first message, for an answer that never came.
    void resendOutstanding() override;
    // The fence asked for came back balanced: what was held goes on. Or it did not: the
    // transfer starts again from its first block.
    void fenceBalanced() override;
    void sendAgainFromFence() override;
    // The address of the block rejected MaxRejectionsInARow times, in bytes.
    std::uint32_t rejectedAddress() const { return rejectedAddress_; }
    // Forgets a running transfer without a word: it was stopped, or its ports have been closed.
    void abandon() override;
    bool running() const override { return progressCount < ProgressTotal || finalAckPending; }
    // The last block was accepted; the fence before the success is out.
    bool awaitingFinalFence() const { return held_ == Held::Success; }

    std::int32_t progressCount = ProgressTotal;
    // The last block has gone out; the transfer ends when the device accepts it.
    bool finalAckPending = false;
    // The message outstanding is the last one of a block.
    bool lastSentEndsBlock = false;

private:
    // What waits for the fence: the next message, the success, or a rejection's resend.
    enum class Held { Nothing, Next, Success, Rejection };

    void acknowledge();
    void reject(FirmwareWriter::BlockSize size);
    void hold(Held held);
    void sendNext();
    void messageSent(bool completed);

    FirmwareWriter& writer_;
    ReplyWait& wait_;
    ReplyLedger& ledger_;
    Events& events_;
    Held held_ = Held::Nothing;
    FirmwareWriter::BlockSize heldSize_ = FirmwareWriter::BlockSize::Small;
    int rejectionsInARow_ = 0;
    // The writer's count of messages sent when the transfer last started from its first block.
    std::uint64_t messagesAtStart_ = 0;
    std::uint32_t rejectedAddress_ = 0;
};
