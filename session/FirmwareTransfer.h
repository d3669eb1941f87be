// The firmware transfer of the window and the command line: the rules of FirmwareCore on the
// link's block writer, with the built-in image and its events as signals.
#pragma once

#include "DeviceLink.h"
#include "FirmwareCore.h"
#include "LinkWriter.h"
#include "ReplyLedger.h"
#include "ReplyWatch.h"
#include "TimeLeftEstimate.h"
#include "TransferProgress.h"

#include <QObject>
#include <QString>

#include <cstdint>

// The writer comes first among the bases: the rules are built on it.
class FirmwareTransfer : public QObject,
                         private LinkWriter,
                         private FirmwareCore::Events,
                         public FirmwareCore
{
    Q_OBJECT

public:
    // How many blocks of each size the whole image is.
    static constexpr std::int32_t Blocks256 = ProgressFineSteps;
    static constexpr std::int32_t Blocks512 =
        (ProgressTotal - ProgressFineSteps) / ProgressCoarseStep;
    // The bar runs from 0 to ProgressTotal too, but by the time its blocks take
    // (TransferProgress), so the time left takes every step of it as the same work.
    static constexpr TimeLeftEstimate::Scale TimeScale = TimeLeftEstimate::Even;

    // The built-in image's version word. Its name and the banner say "2.4" as its maker writes
    // it; the instrument reports and shows that version as 2.40, so the program writes it so
    // too, and an instrument at 2.10 does not seem to be going back.
    static constexpr std::int32_t ImageVersion = 2 | (40 << Protocol::VersionMinorShift);

    FirmwareTransfer(DeviceLink& link, ReplyWatch& watch, ReplyLedger& ledger,
                     QObject* parent = nullptr);

    // Loads the built-in image and sends the first message; false (nothing sent) when the
    // image cannot be read.
    bool start();
    // The two halves of start: the transfer runs from load on, its first message goes at begin.
    bool load();

    // The final message, with the retries the device asked for and the resends after silence.
    static QString successText(std::int32_t retries);
    // The version of the built-in image in the instrument's form ("2.40"): how the program
    // writes it wherever it names it.
    static QString imageVersionText();
    // What the instrument said it runs when asked after the update, or that it did not say.
    static QString nowRunsText(std::int32_t version);
    static QString notReadBackText();

    // Where the bar stands at this block count, from 0 to ProgressTotal.
    std::int32_t barValue(std::int32_t count) const;

signals:
    // The bar's value (barValue).
    void progressed(std::int32_t value);
    void succeeded(std::int32_t retries);
    // The next message waits for a fence.
    void fenceNeeded();
    // The same block was rejected MaxRejectionsInARow times in a row.
    void rejectedTooOften();

private:
    bool loadFirmware();

    void onProgress(std::int32_t count) override { emit progressed(barValue(count)); }
    void onSuccess(std::int32_t retries) override { emit succeeded(retries); }
    void onFenceNeeded() override { emit fenceNeeded(); }
    void onRejectedTooOften() override { emit rejectedTooOften(); }

    DeviceLink& link_;
    TransferProgress bar_{false, Blocks256, Blocks512};
};
