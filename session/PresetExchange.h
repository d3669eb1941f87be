// The preset exchange of the window and the command line: the rules of PresetCore on the link's
// port, with its events as signals and its end as the text the user reads. The window and the
// command line run it alike.
#pragma once

#include "DeviceLink.h"
#include "LinkPresetWriter.h"
#include "PresetCore.h"
#include "PresetDifferences.h"
#include "ReplyLedger.h"
#include "ReplyWatch.h"
#include "WorkStop.h"

#include <QObject>
#include <QString>

// The writer comes first among the bases: the rules are built on it.
class PresetExchange : public QObject,
                       private LinkPresetWriter,
                       private PresetCore::Events,
                       public PresetCore
{
    Q_OBJECT

public:
    PresetExchange(DeviceLink& link_, ReplyWatch& watch_, ReplyLedger& ledger_,
                   QObject* parent = nullptr);

    // Ends a running exchange with Outcome::Stopped, for this reason.
    void giveUp(WorkStop::Reason reason, const WorkStop::Details& details = {});
    WorkStop::Reason stopReason() const { return stopReason_; }

    // Verify: the programs of the last pass that differed from the store, and were written
    // unless compareOnly, with their texts.
    PresetDifferences differences() const { return PresetDifferences(marks()); }
    // What the user reads at the end of the last pass: the window's final text, or what failed
    // and what to do.
    QString outcomeText(Outcome outcome) const;

signals:
    // The position the walk has reached, bank * 128 + program, 1 to 2048.
    void progressed(int position);
    // The walk is over; the position still stands where it ended (bank 16) until the handlers
    // return, then it is back at 0.
    void finished(PresetExchange::Outcome outcome);
    // The next request, or the end, waits for a fence.
    void fenceNeeded();

private:
    void onProgress(int position) override { emit progressed(position); }
    void onFinished(Outcome outcome) override { emit finished(outcome); }
    void onFenceNeeded() override { emit fenceNeeded(); }

    WorkStop::Reason stopReason_ = WorkStop::Reason::Silent;
    WorkStop::Details stopDetails_;
};
