#include "FirmwareCore.h"

namespace
{

std::int32_t progressStep(std::int32_t count)
{
    return count < FirmwareCore::ProgressFineSteps ? 1 : FirmwareCore::ProgressCoarseStep;
}

} // namespace

FirmwareCore::FirmwareCore(FirmwareWriter& writer, ReplyWait& wait, ReplyLedger& ledger,
                           Events& events)
    : writer_(writer), wait_(wait), ledger_(ledger), events_(events)
{
}

void FirmwareCore::reset()
{
    progressCount = 0;
    finalAckPending = false;
    held_ = Held::Nothing;
    rejectionsInARow_ = 0;
}

void FirmwareCore::begin()
{
    messagesAtStart_ = writer_.messagesSent();
    messageSent(writer_.startTransfer());
}

void FirmwareCore::handleReply(ReplyResult result)
{
    switch (result) {
    case ReplyResult::BlockAck24:
    case ReplyResult::BlockAck25:
        acknowledge();
        break;
    case ReplyResult::BlockNack512:
        reject(FirmwareWriter::BlockSize::Large);
        break;
    case ReplyResult::BlockNack256:
        reject(FirmwareWriter::BlockSize::Small);
        break;
    default:
        break;
    }
}

void FirmwareCore::abandon()
{
    wait_.stop();
    progressCount = ProgressTotal;
    finalAckPending = false;
    held_ = Held::Nothing;
}

// Stop-and-wait: each acceptance lets the next message go. The transfer is complete only when
// the device has accepted the last message of the last block and a fence has shown that this
// acceptance, and every one before it, answered our own message.
void FirmwareCore::acknowledge()
{
    if (!running() || held_ != Held::Nothing)
        return;
    wait_.answered();
    if (lastSentEndsBlock)
        rejectionsInARow_ = 0;
    if (finalAckPending && lastSentEndsBlock) {
        hold(Held::Success);
        return;
    }
    if (progressCount < ProgressTotal)
        events_.onProgress(progressCount);
    // Fences fall between blocks, so that sending again from one starts a block.
    if (lastSentEndsBlock && ledger_.fenceDue()) {
        hold(Held::Next);
        return;
    }
    sendNext();
}

// A rejected block goes again once a fence has shown that the rejection answers the block we
// sent last; the decoding has already counted it. After the end nothing is outstanding, so
// nothing is resent.
void FirmwareCore::reject(FirmwareWriter::BlockSize size)
{
    if (!running() || held_ != Held::Nothing)
        return;
    wait_.answered();
    heldSize_ = size;
    hold(Held::Rejection);
}

void FirmwareCore::hold(Held held)
{
    held_ = held;
    events_.onFenceNeeded();
}

void FirmwareCore::sendNext()
{
    messageSent(writer_.nextBlock());
}

void FirmwareCore::fenceBalanced()
{
    const Held held = held_;
    held_ = Held::Nothing;
    switch (held) {
    case Held::Next:
        ledger_.checkpointed();
        sendNext();
        return;
    case Held::Success:
        // From here the counter's end value makes every further firmware reply a no-op.
        finalAckPending = false;
        ledger_.checkpointed();
        events_.onSuccess(writer_.retries());
        return;
    case Held::Rejection:
        // A rejection within a split block lets the block go on; only one of the whole block
        // sends it all again.
        if (lastSentEndsBlock && ++rejectionsInARow_ >= MaxRejectionsInARow) {
            rejectedAddress_ = writer_.sentBlockOffset();
            events_.onRejectedTooOften();
            return;
        }
        messageSent(writer_.writeAgain(heldSize_));
        return;
    case Held::Nothing:
        return;
    }
}

// After a shift the instrument may be waiting for any block sent since the last good fence,
// rejected by a reply that was taken for another; it takes only that block, the next one or a
// new transfer from the first block. So the transfer starts again, and the bar with it.
void FirmwareCore::sendAgainFromFence()
{
    if (!running())
        return;
    held_ = Held::Nothing;
    ledger_.sendingAgain(static_cast<int>(writer_.messagesSent() - messagesAtStart_));
    rejectionsInARow_ = 0;
    writer_.rewind();
    progressCount = 0;
    finalAckPending = false;
    events_.onProgress(progressCount);
    messagesAtStart_ = writer_.messagesSent();
    sendNext();
}

// Counts a block when the call that sent its last message reports it complete. The writer
// reports each block once, and a rejection in the middle of a block lets it go on with the
// block, so a completion can come from a resend call too.
void FirmwareCore::messageSent(bool completed)
{
    lastSentEndsBlock = writer_.lastEndsBlock();
    wait_.expect(writer_.lastSentLength() + Protocol::ShortReplyLength);
    ledger_.sent();
    if (!completed || progressCount >= ProgressTotal)
        return;
    progressCount += progressStep(progressCount);
    if (progressCount == ProgressTotal)
        finalAckPending = true;
}

// The instrument takes a block by the address in its last message, so sending the whole block
// again is safe whichever message of it was lost. It counts as a retry.
void FirmwareCore::resendOutstanding()
{
    if (!running())
        return;
    writer_.countRetry();
    messageSent(writer_.resendBlock());
}
