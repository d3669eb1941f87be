// The walk through the device's 16 banks of 128 programs, one request and one reply at a time:
// the store mode copies every program into presetStore, the verify mode writes back every
// program that differs from it and reads it again. Replies drive it; after a silence the
// connection has it send again what was outstanding, or stops it. Every so many programs and
// before its end it waits for a fence (ReplyLedger), and after one that does not balance it
// reads again from the last good one. The window and the command line run it alike.
#pragma once

#include "DeviceLink.h"
#include "PresetDifferences.h"
#include "PresetStore.h"
#include "ReplyLedger.h"
#include "ReplyWatch.h"
#include "SessionWork.h"
#include "WorkStop.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <vector>

class PresetExchange : public QObject, public SessionWork
{
    Q_OBJECT

public:
    // Write-backs of one program in a pass; a program that still differs after them is given up.
    static constexpr int MaxWriteBacks = 3;

    enum class Outcome {
        Complete,  // every program stored, or every program matches the store
        Unmatched, // verify: some programs still differ after MaxWriteBacks write-backs
        Stopped,   // stopped before its end (stopReason() says why)
    };

    struct Program {
        int bank;
        int program;
    };

    PresetExchange(DeviceLink& link_, ReplyWatch& watch_, ReplyLedger& ledger_,
                   QObject* parent = nullptr);

    // Resets the walk to bank 0, program 0 and sends its first request. Verify compares with
    // what presetStore holds, in the store's form.
    void start(bool store);
    // Forgets a running exchange without an outcome (the ports are gone).
    void stop();
    // Ends a running exchange with Outcome::Stopped.
    void giveUp(WorkStop::Reason reason, const WorkStop::Details& details = {});
    // Sends again the request or the write-back whose answer never came.
    void resendOutstanding() override;
    // The fence asked for balanced: the walk goes on or ends. Or it did not: the walk goes back
    // to the last balanced fence and reads from there again.
    void fenceBalanced() override;
    void sendAgainFromFence() override;
    WorkStop::Reason stopReason() const { return stopReason_; }
    bool running() const override { return active_; }
    // Whether the last store pass ran to its end, so that presetStore holds a whole device.
    bool storeComplete() const { return storeFilled_; }

    // The two replies of the exchange; any other code is not the exchange's (false).
    bool handleReply(ReplyResult result);
    void takeReply(ReplyResult result) override { handleReply(result); }
    void abandon() override { stop(); }

    // Verify: the programs given up in the last pass, in walk order.
    const std::vector<Program>& unmatched() const { return unmatchedPrograms_; }
    // Verify: the programs of the last pass that differed from the store, and were written
    // unless compareOnly.
    const PresetDifferences& differences() const { return differences_; }
    // What the user reads at the end of the last pass: the window's final text, or what failed
    // and what to do.
    QString outcomeText(Outcome outcome) const;

    std::int32_t bankIndex = 0;
    std::int32_t programIndex = 0;
    bool storeMode = false;
    // Verify only compares and notes what differs; nothing is written. Kept across passes.
    bool compareOnly = false;
    std::int32_t presetRetries = 0;
    PresetStore presetStore;
    bool firstRead = false;

signals:
    // The position the walk has reached, bank * 128 + program, 1 to 2048.
    void progressed(int position);
    // The walk is over; the position still stands where it ended (bank 16) until the handlers
    // return, then it is back at 0.
    void finished(PresetExchange::Outcome outcome);
    // The next request, or the end, waits for a fence.
    void fenceNeeded();

private:
    void dataStep();
    void ackStep();
    void storeStep();
    void verifyStep();
    void advance();
    void next();
    void requestCurrent();
    void writeBack();
    void finish(Outcome outcome);
    void end();
    void hold(bool atEnd);

    // Where the last balanced fence left the walk.
    struct Checkpoint {
        std::int32_t bank = 0;
        std::int32_t program = 0;
        std::int32_t retries = 0;
        std::size_t unmatched = 0;
        PresetDifferences differences;
    };

    DeviceLink& link_;
    ReplyWatch& watch_;
    ReplyLedger& ledger_;
    Checkpoint checkpoint_;
    Checkpoint previousCheckpoint_;
    // A fence is out; heldEnd_: the walk ends when it balances.
    bool held_ = false;
    bool heldEnd_ = false;
    WorkStop::Reason stopReason_ = WorkStop::Reason::Silent;
    WorkStop::Details stopDetails_;
    bool active_ = false;
    bool storeFilled_ = false;
    // What went last, to send again when the device stays silent.
    bool awaitingAck_ = false;
    int writeBacks_ = 0;
    std::vector<Program> unmatchedPrograms_;
    PresetDifferences differences_;
};
