#include "FirmwareTransfer.h"

#include <QCoreApplication>
#include <QFile>

namespace
{

constexpr const char* FirmwareResource = ":/data/kvposV2_4.bin";
// The resource starts with a header region that is not part of what the device flashes.
constexpr qint64 FirmwareSkippedBytes = 0x12000;

std::int32_t progressStep(std::int32_t count)
{
    return count < FirmwareTransfer::ProgressFineSteps ? 1 : FirmwareTransfer::ProgressCoarseStep;
}

} // namespace

FirmwareTransfer::FirmwareTransfer(DeviceLink& link, ReplyWatch& watch, ReplyLedger& ledger,
                                   QObject* parent)
    : QObject(parent), link_(link), watch_(watch), ledger_(ledger)
{
}

bool FirmwareTransfer::start()
{
    if (!load())
        return false;
    begin();
    return true;
}

bool FirmwareTransfer::load()
{
    if (!loadFirmware())
        return false;
    progressCount = 0;
    finalAckPending = false;
    held_ = Held::Nothing;
    rejectionsInARow_ = 0;
    return true;
}

void FirmwareTransfer::begin()
{
    messagesAtStart_ = link_.messagesSent;
    messageSent(link_.startTransfer());
}

bool FirmwareTransfer::loadFirmware()
{
    QFile firmware(QString::fromLatin1(FirmwareResource));
    if (!firmware.open(QIODevice::ReadOnly))
        return false;
    firmware.skip(FirmwareSkippedBytes);
    firmware.read(reinterpret_cast<char*>(link_.imageBuffer()), Protocol::ImageBytes);
    return true;
}

void FirmwareTransfer::handleReply(ReplyResult result)
{
    switch (result) {
    case ReplyResult::BlockAck24:
    case ReplyResult::BlockAck25:
        acknowledge();
        break;
    case ReplyResult::BlockNack512:
        reject(&DeviceLink::writeBlock512);
        break;
    case ReplyResult::BlockNack256:
        reject(&DeviceLink::writeBlock256);
        break;
    default:
        break;
    }
}

void FirmwareTransfer::abandon()
{
    watch_.stop();
    progressCount = ProgressTotal;
    finalAckPending = false;
    held_ = Held::Nothing;
}

// Stop-and-wait: each acceptance lets the next message go. The transfer is complete only when
// the device has accepted the last message of the last block and a fence has shown that this
// acceptance, and every one before it, answered our own message.
void FirmwareTransfer::acknowledge()
{
    if (!running() || held_ != Held::Nothing)
        return;
    watch_.answered();
    if (lastSentEndsBlock)
        rejectionsInARow_ = 0;
    if (finalAckPending && lastSentEndsBlock) {
        hold(Held::Success);
        return;
    }
    if (progressCount < ProgressTotal)
        emit progressed(progressCount);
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
void FirmwareTransfer::reject(Resend resend)
{
    if (!running() || held_ != Held::Nothing)
        return;
    watch_.answered();
    heldResend_ = resend;
    hold(Held::Rejection);
}

void FirmwareTransfer::hold(Held held)
{
    held_ = held;
    emit fenceNeeded();
}

void FirmwareTransfer::sendNext()
{
    messageSent(link_.nextBlock());
}

void FirmwareTransfer::fenceBalanced()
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
        emit succeeded(link_.retryCount);
        return;
    case Held::Rejection:
        // A rejection within a split block lets the block go on; only one of the whole block
        // sends it all again.
        if (lastSentEndsBlock && ++rejectionsInARow_ >= MaxRejectionsInARow) {
            rejectedAddress_ = link_.sentBlockOffset();
            emit rejectedTooOften();
            return;
        }
        messageSent((link_.*heldResend_)(false));
        return;
    case Held::Nothing:
        return;
    }
}

// After a shift the instrument may be waiting for any block sent since the last good fence,
// rejected by a reply that was taken for another; it takes only that block, the next one or a
// new transfer from the first block. So the transfer starts again, and the bar with it.
void FirmwareTransfer::sendAgainFromFence()
{
    if (!running())
        return;
    held_ = Held::Nothing;
    ledger_.sendingAgain(static_cast<int>(link_.messagesSent - messagesAtStart_));
    rejectionsInARow_ = 0;
    link_.rewindTransfer(0);
    progressCount = 0;
    finalAckPending = false;
    emit progressed(progressCount);
    messagesAtStart_ = link_.messagesSent;
    sendNext();
}

// Counts a block when the call that sent its last message reports it complete. The writer
// reports each block once, and a rejection in the middle of a block lets it go on with the
// block, so a completion can come from a resend call too.
void FirmwareTransfer::messageSent(bool completed)
{
    lastSentEndsBlock = link_.splitPhase == 0;
    watch_.expect(link_.lastSentLength + Protocol::ShortReplyLength);
    ledger_.sent();
    if (!completed || progressCount >= ProgressTotal)
        return;
    progressCount += progressStep(progressCount);
    if (progressCount == ProgressTotal)
        finalAckPending = true;
}

// The instrument takes a block by the address in its last message, so sending the whole block
// again is safe whichever message of it was lost. It counts as a retry.
void FirmwareTransfer::resendOutstanding()
{
    if (!running())
        return;
    ++link_.retryCount;
    messageSent(link_.resendBlock());
}

QString FirmwareTransfer::successText(std::int32_t retries)
{
    return retries != 0
               ? QCoreApplication::translate("MainWindow", "transfer successful, %1 retries")
                     .arg(retries)
               : QCoreApplication::translate("MainWindow", "transfer successful");
}

QString FirmwareTransfer::imageVersionText()
{
    return DeviceLink::versionDisplayText(ImageVersion);
}

QString FirmwareTransfer::nowRunsText(std::int32_t version)
{
    return QCoreApplication::translate("MainWindow", "The Kelvane+ now runs firmware %1.")
        .arg(DeviceLink::versionDisplayText(version));
}

QString FirmwareTransfer::notReadBackText()
{
    return QCoreApplication::translate(
        "MainWindow", "The Kelvane+ did not say which firmware it now runs: connect again to see.");
}
