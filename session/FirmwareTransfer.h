// The firmware transfer, stop-and-wait: counts the blocks the writer completes, sends the next
// message on each acceptance and the block again on each rejection, and ends when the device
// has accepted the last message of the last block. Every message it sends is watched for its
// answer; what happens after a silence is the connection's, which calls resendOutstanding once
// no late reply can follow. Before the end, before acting on a rejection and every so many
// messages it holds its next message for a fence (ReplyLedger): only a balanced fence lets the
// success or the resend go, and one that does not balance starts the transfer again from its
// first block. The window and the command line both run it.
#pragma once

#include "DeviceLink.h"
#include "ReplyLedger.h"
#include "ReplyWatch.h"
#include "TimeLeftEstimate.h"

#include <QObject>
#include <QString>

#include <cstdint>

class FirmwareTransfer : public QObject
{
    Q_OBJECT

public:
    // The progress scale: one step per 256-byte block while below FineSteps, then CoarseStep per
    // 512-byte block, up to ProgressTotal for the whole loaded image.
    static constexpr std::int32_t ProgressFineSteps = 2048;
    static constexpr std::int32_t ProgressCoarseStep = 10;
    static constexpr std::int32_t ProgressTotal = 10848;
    // The work behind the progress count, for the time left.
    static constexpr TimeLeftEstimate::Scale TimeScale{ProgressFineSteps, ProgressCoarseStep,
                                                       Protocol::Block256.blockBytes,
                                                       Protocol::Block512.blockBytes};

    // Rejections in a row of one whole block that end the update. On a cable that spoils one
    // message in twenty, a split 512-byte block fails a quarter of its tries, and sixteen in a
    // row happen once in ten billion blocks; an instrument that turns a block down that often
    // on a working link will not take it.
    static constexpr int MaxRejectionsInARow = 16;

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
    void begin();
    // Acts on acceptances and rejections while the transfer runs; everything else is not its.
    void handleReply(ReplyResult result);
    // Sends the current block again from its first message, for an answer that never came.
    void resendOutstanding();
    // The fence asked for came back balanced: what was held goes on. Or it did not: the
    // transfer starts again from its first block.
    void fenceBalanced();
    void sendAgainFromFence();
    // The address of the block rejected MaxRejectionsInARow times, in bytes.
    std::uint32_t rejectedAddress() const { return rejectedAddress_; }
    // Forgets a running transfer without a word: it was stopped, or its ports have been closed.
    void abandon();
    bool running() const { return progressCount < ProgressTotal || finalAckPending; }
    // The last block was accepted; the fence before the success is out.
    bool awaitingFinalFence() const { return held_ == Held::Success; }

    // The final message, with the retries the device asked for and the resends after silence.
    static QString successText(std::int32_t retries);
    // The version of the built-in image in the instrument's form ("2.40"): how the program
    // writes it wherever it names it.
    static QString imageVersionText();
    // What the instrument said it runs when asked after the update, or that it did not say.
    static QString nowRunsText(std::int32_t version);
    static QString notReadBackText();

    std::int32_t progressCount = ProgressTotal;
    // The last block has gone out; the transfer ends when the device accepts it.
    bool finalAckPending = false;
    // The message outstanding is the last one of a block.
    bool lastSentEndsBlock = false;

signals:
    void progressed(std::int32_t count);
    void succeeded(std::int32_t retries);
    // The next message waits for a fence.
    void fenceNeeded();
    // The same block was rejected MaxRejectionsInARow times in a row.
    void rejectedTooOften();

private:
    using Resend = bool (DeviceLink::*)(bool);
    // What waits for the fence: the next message, the success, or a rejection's resend.
    enum class Held { Nothing, Next, Success, Rejection };

    bool loadFirmware();
    void acknowledge();
    void reject(Resend resend);
    void hold(Held held);
    void sendNext();
    void messageSent(bool completed);

    DeviceLink& link_;
    ReplyWatch& watch_;
    ReplyLedger& ledger_;
    Held held_ = Held::Nothing;
    Resend heldResend_ = nullptr;
    int rejectionsInARow_ = 0;
    // The link's count of messages sent when the transfer last started from its first block.
    std::uint64_t messagesAtStart_ = 0;
    std::uint32_t rejectedAddress_ = 0;
};
