// The books of one piece of work. Replies carry no message number, so one surplus reply (sent
// twice, stale, from another sender) shifts every later one by a message without any single
// reply looking wrong. The ledger counts the messages that want an answer against the replies
// taken, and a fence proves that the two balance: the identify request, whose reply must come
// next once every message before it has been answered. Until a fence balances, nothing since
// the last balanced one is trusted.
#pragma once

#include <cstdint>

class ReplyLedger
{
public:
    // A fence every this many messages keeps what a shift can touch small: on JACK the block
    // writer sends them in a tenth of a second, and a fence costs one short round trip.
    static constexpr int FenceEveryMessages = 128;
    // Fences that fail in a row mean a second sender or an instrument that answers twice every
    // time: sending again from the last good fence would never end.
    static constexpr int FailedFencesToStop = 3;
    // Shifts found in all in one piece of work that stop it, even with balanced fences between
    // them: the firmware transfer starts again from its first block after each, so with a shift
    // in most of its passes it would start again without end, and the user would never be told.
    static constexpr int ShiftsToStop = 8;

    struct Counts {
        int fences = 0;        // fences that balanced
        int shiftsFound = 0;   // fences that did not, and replies with nothing outstanding
        int messagesAgain = 0; // messages sent again from a balanced fence after a shift
    };

    // The work starts: nothing is outstanding, and the start counts as a balanced fence. The
    // identify requests still outstanding from before it stay counted.
    void begin();
    // One of our messages that wants an answer went out.
    void sent();
    // A firmware or preset reply came. False when nothing of ours was outstanding: a shift.
    bool take();
    // An identify request went out, or its reply came; false for a reply nothing asked for.
    void identifySent() { ++identifiesOutstanding_; }
    // Another connection: no identify request is outstanding any more.
    void forgetIdentifies() { identifiesOutstanding_ = 0; }
    bool identifyTaken();

    // The work asks for a fence before its next message: it is due, or asked for.
    bool fenceDue() const;
    void askFence() { fenceAsked_ = true; }
    // A fence was sent: from here every firmware or preset reply before its answer is a shift.
    void fenceSent();
    bool fencing() const { return fencing_; }
    // The fence's identify reply came: whether everything since the last balanced fence was
    // answered exactly once. Either way the fence is over.
    bool fenceAnswered();
    // The work's position at a balanced fence is the one to send again from after a shift.
    void checkpointed();
    // An identify reply came that nothing asked for: if it answered the last fence in place of
    // that fence's own reply, the fence proved nothing, so the work goes back to the one before.
    void distrustLastFence();
    bool lastFenceDistrusted() const { return distrustLast_; }
    // After a silence: what was outstanding is given up, its late reply may still come.
    void giveUpOutstanding() { outstanding_ = false; }
    // A shift was seen outside a fence (a reply with nothing outstanding, an identify reply
    // nothing asked for): the next fence cannot balance.
    void shiftSeen() { shifted_ = true; }

    // After a fence that did not balance the work goes back: to its last good fence, so the
    // messages since then go again, or as far as it must (`messages` sent again).
    void sendingAgain();
    void sendingAgain(int messages);
    bool tooManyFailures() const
    {
        return failedInARow_ >= FailedFencesToStop || counts_.shiftsFound >= ShiftsToStop;
    }
    int sinceFence() const { return sinceFence_; }
    bool outstanding() const { return outstanding_; }
    const Counts& counts() const { return counts_; }

private:
    Counts counts_;
    int sinceFence_ = 0;
    // The messages between the fence before the last and the last.
    int beforeFence_ = 0;
    int identifiesOutstanding_ = 0;
    int failedInARow_ = 0;
    bool outstanding_ = false;
    bool shifted_ = false;
    bool fencing_ = false;
    bool fenceAsked_ = false;
    bool distrustLast_ = false;
};
