// One connection's rules on replies, for the window, the command line and the tests alike: the
// identify request and its repeats, the dispatch of every reply to the firmware transfer or the
// preset exchange, and what happens after a silence. Plain C++ and no I/O: replies come in
// decoded, the time and the one deadline are the reply wait's clock, and what it sends or tells
// goes through its host.
//
// Replies carry no message number, but the MIDI link keeps their order and the instrument
// answers every identify request with an identify reply and no side effect. So after a silence
// the session sends the identify request and drops every firmware and preset reply until the
// identify reply comes: such a reply answers a message sent before the identify, so it is a late
// one. Only then does the work send again what was outstanding. A reply too many (sent twice,
// stale, from another sender) would shift every later one by a message, so the work also
// waits for a fence every so often, before acting on a rejection and before its end, and a
// fence that does not balance sends again from the last one that did (ReplyLedger).
#pragma once

#include "FirmwareCore.h"
#include "Protocol.h"
#include "ReplyLedger.h"
#include "ReplyWait.h"
#include "SessionWork.h"
#include "StopReason.h"

class SessionCore
{
public:
    enum class Stage {
        Closed,
        Identifying, // the ports are open; waiting for the first identify reply
        Ready,       // identified, nothing running
        Working,     // an update or a preset exchange runs
        Resyncing,   // the work waits for the identify reply after a silence
        Fencing,     // the work waits for the identify reply that proves its books balance
        ReadingBack, // after an update: asking the instrument what it runs now
        Stopped,     // the work was stopped; only a new connection identifies the instrument
    };

    // How the work went, for the log and the figures.
    struct Counts {
        int timeouts = 0;           // silences noticed
        int resends = 0;            // what was outstanding sent again after a resynchronization
        int lateRepliesDropped = 0; // firmware and preset replies that came during one
    };

    // What the session asks of whoever runs it, and tells it.
    class Host
    {
    public:
        virtual ~Host() = default;
        virtual void sendIdentify() = 0;
        // The identify reply just decoded against the identity the work started from: the
        // same serial number, and the same transfer mode too.
        virtual bool sameSerial() const = 0;
        virtual bool sameInstrument() const = 0;
        // The identity just decoded becomes the one to compare with, or the kept one is put
        // back in its place.
        virtual void keepIdentity() = 0;
        virtual void restoreIdentity() = 0;
        virtual void onIdentified() = 0;
        virtual void onDeviceInfo() = 0;
        // After an update: the instrument said what it runs now, or nothing came.
        virtual void onReadBackEnded(bool answered) = 0;
        virtual void onStillConnecting(bool givenUp) = 0;
        virtual void onStatusZero() = 0;
        virtual void onUpdateStopped(StopReason reason) = 0;
        virtual void onPortsGone(StopReason reason) = 0;
        virtual void onExchangeStopped(StopReason reason) = 0;
    };

    SessionCore(ReplyWait& wait, ReplyLedger& ledger, FirmwareCore& transfer, SessionWork& exchange,
                Host& host);
    SessionCore(const SessionCore&) = delete;
    SessionCore& operator=(const SessionCore&) = delete;

    // The ports are open: the identify request goes.
    void opened();
    // The ports are closed; whatever was waiting for an answer is over.
    void closed();
    // An update may start: identified, reading back, or a transfer running (Update pressed again
    // on the instrument's status 0 starts it again from its first block).
    bool mayStartUpdate() const;
    // A new piece of work: the books and the give-up clock start from here.
    void beginWork();
    // The image is loaded while an answer is still due: it must not be taken for the first
    // block's, so the transfer begins after a resynchronization.
    void beginUpdateAfterResync();
    // The work's first message has gone.
    void workStarted() { stage_ = Stage::Working; }
    // After an update: asks the instrument again what it is; false (nothing asked) when not
    // identified and idle.
    bool readBack();
    // One decoded reply.
    void dispatch(ReplyResult result);
    // A firmware or preset reply: the answer to a message of the work.
    static bool isWorkReply(ReplyResult result);
    // The reply wait ran out, with every reply that had come handled: a silence, unless an
    // answer came meanwhile.
    void silence();
    // The work holds its next message for a fence.
    void fenceNeeded() { startFence(); }
    // Ends the work before its end.
    void stopWork(StopReason reason);
    // The transfer succeeded, or the exchange finished.
    void transferSucceeded();
    void exchangeFinished();
    // The ports went away and have been opened again: what was outstanding may have been lost
    // with the old ones. After an update it asks what the instrument now runs.
    void portsReturned();
    // The ports went away during an exchange: its end closes them.
    void exchangeLost() { stage_ = Stage::Stopped; }

    Stage stage() const { return stage_; }
    bool working() const
    {
        return stage_ == Stage::Working || stage_ == Stage::Resyncing || stage_ == Stage::Fencing;
    }
    const Counts& counts() const { return counts_; }

private:
    void identifyReply();
    void resync();
    void endResync();
    void startFence();
    void fenceAnswered();
    void sendAgainFromFence();
    void workReply(ReplyResult result);
    void sendIdentify();
    void startWork();
    SessionWork& running();

    ReplyWait& wait_;
    ReplyLedger& ledger_;
    FirmwareCore& transfer_;
    SessionWork& exchange_;
    Host& host_;
    Stage stage_ = Stage::Closed;
    Counts counts_;
    // Update was pressed again while an answer was due: the transfer starts once it is resolved.
    bool beginAfterResync_ = false;
    // Firmware and preset replies dropped since the resynchronization began; one may be the
    // late answer to the message given up on, a second one is a reply too many.
    int lateSinceResync_ = 0;
};
