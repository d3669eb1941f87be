// The preset exchange's rules: the walk through the device's 16 banks of 128 programs, one
// request and one reply at a time. The store mode copies every program into presetStore, the
// verify mode writes back every program that differs from it and reads it again (or, with
// compareOnly, only marks it). Replies drive it; after a silence the session has it send again
// what was outstanding, or stops it. Every so many programs and before its end it waits for a
// fence (ReplyLedger), and after one that does not balance it reads again from the last good one.
// Plain C++ and no I/O: the writer sends and holds the reply last decoded, the events go to
// whoever runs it.
#pragma once

#include "PresetStore.h"
#include "PresetWriter.h"
#include "ProgramMarks.h"
#include "Protocol.h"
#include "ReplyLedger.h"
#include "ReplyWait.h"
#include "SessionWork.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class PresetCore : public SessionWork
{
public:
    // Write-backs of one program in a pass; a program that still differs after them is given up.
    static constexpr int MaxWriteBacks = 3;

    enum class Outcome {
        Complete,  // every program stored, or every program matches the store
        Unmatched, // verify: some programs still differ after MaxWriteBacks write-backs
        Stopped,   // stopped before its end
    };

    struct Program {
        int bank;
        int program;
    };

    // What the exchange tells whoever runs it, in the order it happens.
    class Events
    {
    public:
        virtual ~Events() = default;
        // The position the walk has reached, bank * 128 + program, 1 to 2048.
        virtual void onProgress(int position) = 0;
        // The walk is over; the position still stands where it ended (bank 16) until this
        // returns, then it is back at 0.
        virtual void onFinished(Outcome outcome) = 0;
        // The next request, or the end, waits for a fence.
        virtual void onFenceNeeded() = 0;
    };

    PresetCore(PresetWriter& writer, ReplyWait& wait, ReplyLedger& ledger, Events& events);
    PresetCore(const PresetCore&) = delete;
    PresetCore& operator=(const PresetCore&) = delete;

    // Resets the walk to bank 0, program 0 and sends its first request. Verify compares with
    // what presetStore holds, in the store's form.
    void start(bool store);
    // Forgets a running exchange without an outcome (the ports are gone).
    void stop();
    // Ends a running exchange with Outcome::Stopped.
    void endStopped();
    // Sends again the request or the write-back whose answer never came.
    void resendOutstanding() override;
    // The fence asked for balanced: the walk goes on or ends. Or it did not: the walk goes back
    // to the last balanced fence and reads from there again.
    void fenceBalanced() override;
    void sendAgainFromFence() override;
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
    const ProgramMarks& marks() const { return differences_; }

    std::int32_t bankIndex = 0;
    std::int32_t programIndex = 0;
    bool storeMode = false;
    // Verify only compares and notes what differs; nothing is written. Kept across passes.
    bool compareOnly = false;
    std::int32_t presetRetries = 0;
    PresetStore presetStore;
    bool firstRead = false;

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
        ProgramMarks differences;
    };

    PresetWriter& writer_;
    ReplyWait& wait_;
    ReplyLedger& ledger_;
    Events& events_;
    Checkpoint checkpoint_;
    Checkpoint previousCheckpoint_;
    // A fence is out; heldEnd_: the walk ends when it balances.
    bool held_ = false;
    bool heldEnd_ = false;
    bool active_ = false;
    bool storeFilled_ = false;
    // What went last, to send again when the device stays silent.
    bool awaitingAck_ = false;
    int writeBacks_ = 0;
    std::vector<Program> unmatchedPrograms_;
    ProgramMarks differences_;
};
