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

FirmwareTransfer::FirmwareTransfer(DeviceLink& link, QObject* parent) : QObject(parent), link_(link)
{
    connect(&watch_, &ReplyWatch::silent, this, &FirmwareTransfer::onSilent);
}

bool FirmwareTransfer::start()
{
    if (!loadFirmware())
        return false;
    progressCount = 0;
    finalAckPending = false;
    messageSent(link_.startTransfer());
    return true;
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
}

// Stop-and-wait: each acceptance lets the next message go. The transfer is complete only when
// the device has accepted the last message of the last block.
void FirmwareTransfer::acknowledge()
{
    if (!running())
        return;
    watch_.answered();
    if (finalAckPending && lastSentEndsBlock) {
        // From here the counter's end value makes every further firmware reply a no-op.
        finalAckPending = false;
        emit succeeded(link_.retryCount);
        return;
    }
    if (progressCount < ProgressTotal)
        emit progressed(progressCount);
    messageSent(link_.nextBlock());
}

// A rejected block goes again, as often as the device asks, until the transfer's end; the
// decoding has already counted it. After the end nothing is outstanding, so nothing is resent.
void FirmwareTransfer::reject(bool (DeviceLink::*resend)(bool))
{
    if (!running())
        return;
    watch_.answered();
    messageSent((link_.*resend)(false));
}

// Counts a block when the call that sent its last message reports it complete. The writer
// reports each block once, and a rejection in the middle of a block lets it go on with the
// block, so a completion can come from a resend call too.
void FirmwareTransfer::messageSent(bool completed)
{
    lastSentEndsBlock = link_.splitPhase == 0;
    watch_.expect();
    if (!completed || progressCount >= ProgressTotal)
        return;
    progressCount += progressStep(progressCount);
    if (progressCount == ProgressTotal)
        finalAckPending = true;
}

// The instrument takes a block by the address in its last message, so sending the whole block
// again is safe whichever message of it was lost. A reply that still comes after the time-out
// would be taken for the answer to the resend; that is why the time-out stays far above any
// real round trip.
void FirmwareTransfer::onSilent(int inARow)
{
    if (!running())
        return;
    if (inARow > MaxSilentResends) {
        watch_.stop();
        emit stoppedAnswering();
        return;
    }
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

QString FirmwareTransfer::silenceText()
{
    return QCoreApplication::translate(
        "MainWindow", "The Kelvane+ stopped answering. Check the cable and the MIDI ports, then "
                      "press Disconnect and Connect, and Update again.");
}
