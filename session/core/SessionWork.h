// A piece of work the session runs, stop-and-wait: the firmware transfer or the preset exchange.
#pragma once

#include "Protocol.h"

class SessionWork
{
public:
    virtual ~SessionWork() = default;

    virtual bool running() const = 0;
    // A firmware or preset reply the books have taken as the answer to the work's message.
    virtual void takeReply(ReplyResult result) = 0;
    // What was outstanding goes again: its answer never came.
    virtual void resendOutstanding() = 0;
    // The fence the work asked for balanced: what was held goes on. Or it did not: the work
    // goes back as far as it must.
    virtual void fenceBalanced() = 0;
    virtual void sendAgainFromFence() = 0;
    // Forgets the work without a word: it was stopped, or its ports have been closed.
    virtual void abandon() = 0;
};
