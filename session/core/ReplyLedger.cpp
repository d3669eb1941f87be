/*
 * Holds the one outstanding message as a flag, so a reply that finds it down, or a fence out,
 * marks a shift. The mark makes the next fence fail and stays until sendingAgain or begin clears
 * it. After a balanced fence the work calls checkpointed, which restarts the message count.
 */
#include "ReplyLedger.h"

void ReplyLedger::begin()
{
    counts_ = {};
    sinceFence_ = 0;
    beforeFence_ = 0;
    failedInARow_ = 0;
    outstanding_ = false;
    shifted_ = false;
    fencing_ = false;
    fenceAsked_ = false;
    distrustLast_ = false;
}

void ReplyLedger::sent()
{
    outstanding_ = true;
    ++sinceFence_;
}

bool ReplyLedger::take()
{
    if (!outstanding_ || fencing_) {
        shifted_ = true;
        return false;
    }
    outstanding_ = false;
    return true;
}

bool ReplyLedger::identifyTaken()
{
    // A surplus reply leaves the count at zero, so it cannot cancel out a later request.
    if (identifiesOutstanding_ == 0)
        return false;
    --identifiesOutstanding_;
    return true;
}

bool ReplyLedger::fenceDue() const
{
    return fenceAsked_ || shifted_ || sinceFence_ >= FenceEveryMessages;
}

void ReplyLedger::fenceSent()
{
    fencing_ = true;
    fenceAsked_ = false;
    // What was outstanding is given up: a reply to it now is as much a shift as a surplus one.
    outstanding_ = false;
}

bool ReplyLedger::fenceAnswered()
{
    fencing_ = false;
    if (shifted_) {
        ++counts_.shiftsFound;
        ++failedInARow_;
        return false;
    }
    ++counts_.fences;
    failedInARow_ = 0;
    return true;
}

void ReplyLedger::checkpointed()
{
    beforeFence_ = sinceFence_;
    sinceFence_ = 0;
}

void ReplyLedger::distrustLastFence()
{
    shifted_ = true;
    distrustLast_ = true;
}

void ReplyLedger::sendingAgain()
{
    // With 128 messages before the last fence and 5 since, a distrusted fence gives 133, a trusted
    // one 5.
    sendingAgain(sinceFence_ + (distrustLast_ ? beforeFence_ : 0));
}

void ReplyLedger::sendingAgain(int messages)
{
    counts_.messagesAgain += messages;
    sinceFence_ = 0;
    beforeFence_ = 0;
    // The failure counts stay, so repeated restarts still reach tooManyFailures.
    shifted_ = false;
    distrustLast_ = false;
}
