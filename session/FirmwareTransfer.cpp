/*
 * Sends the firmware image built into the program. load() copies the image into the link's buffer,
 * resets the transfer and rebuilds the bar, begin() sends the first message, and start() does both
 * in that order. While the transfer runs, barValue() turns the block count into the bar's
 * position. The static functions word the texts for the end of an update.
 */
#include "FirmwareTransfer.h"

#include <QCoreApplication>
#include <QFile>

#include <algorithm>

namespace
{

constexpr const char* FirmwareResource = ":/data/kvposV2_4.bin";
// The resource starts with a header region that is not part of what the device flashes.
constexpr qint64 FirmwareSkippedBytes = 0x12000;

} // namespace

FirmwareTransfer::FirmwareTransfer(DeviceLink& link, ReplyWatch& watch, ReplyLedger& ledger,
                                   QObject* parent)
    : QObject(parent), LinkWriter(link), FirmwareCore(*this, watch, ledger, *this), link_(link)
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
    // The image comes first, so that a resource that cannot be opened leaves the transfer before
    // reset() touches anything.
    if (!loadFirmware())
        return false;
    reset();
    // Built anew at each load, because the bar depends on the split mode the link has now.
    bar_ = TransferProgress(link_.splitMode, Blocks256, Blocks512);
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

std::int32_t FirmwareTransfer::barValue(std::int32_t count) const
{
    // Up to ProgressFineSteps each count is one small block; after that ProgressCoarseStep counts
    // make one large block. The division drops a large block that is not complete: two and a half
    // steps past the fine part give large = 2.
    const std::int32_t small = std::min(count, ProgressFineSteps);
    const std::int32_t large = std::max(count - ProgressFineSteps, 0) / ProgressCoarseStep;
    return bar_.value(small, large, ProgressTotal);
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
    // The context is named because tr() would look under this class's own name.
    return QCoreApplication::translate("MainWindow", "The Kelvane+ now runs firmware %1.")
        .arg(DeviceLink::versionDisplayText(version));
}

QString FirmwareTransfer::notReadBackText()
{
    return QCoreApplication::translate(
        "MainWindow", "The Kelvane+ did not say which firmware it now runs: connect again to see.");
}
