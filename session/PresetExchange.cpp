/*
 * Runs the preset exchange on the link and words its end. giveUp() stores why the work stops and
 * then ends it, and outcomeText() reads that reason for a stopped exchange; the other outcomes are
 * worded from the retries or from the programs that still differ.
 */
#include "PresetExchange.h"

#include "FirmwareTransfer.h"

#include <QCoreApplication>
#include <QStringList>

PresetExchange::PresetExchange(DeviceLink& deviceLink, ReplyWatch& replyWatch,
                               ReplyLedger& replyLedger, QObject* parent)
    : QObject(parent), LinkPresetWriter(deviceLink),
      PresetCore(*this, replyWatch, replyLedger, *this)
{
}

void PresetExchange::giveUp(WorkStop::Reason reason, const WorkStop::Details& details)
{
    // A late call, after the exchange has ended, must not replace the stored reason.
    if (!running())
        return;
    // Stored before endStopped(), since a handler of finished() may ask outcomeText() and has to
    // find this reason.
    stopReason_ = reason;
    stopDetails_ = details;
    endStopped();
}

QString PresetExchange::outcomeText(Outcome outcome) const
{
    switch (outcome) {
    case Outcome::Complete:
        return FirmwareTransfer::successText(presetRetries);
    case Outcome::Unmatched: {
        QStringList names;
        for (const Program& p : unmatched())
            names << QCoreApplication::translate("PresetExchange", "bank %1 program %2")
                         .arg(p.bank)
                         .arg(p.program);
        return QCoreApplication::translate(
                   "PresetExchange",
                   "After %1 write-backs these presets still differ on the Kelvane+: %2. Restore "
                   "again; if the same presets fail again, the instrument does not keep them.")
            .arg(MaxWriteBacks)
            .arg(names.join(QStringLiteral(", ")));
    }
    // The stop text stands behind the switch, so the function returns a text for every value.
    case Outcome::Stopped:
        break;
    }
    return WorkStop::text(stopReason_, WorkStop::Work::Presets, stopDetails_);
}
