// The exchange of a session that runs updates only: it never runs.
#pragma once

#include "SessionWork.h"

class NoExchange : public SessionWork
{
public:
    bool running() const override { return false; }
    void takeReply(ReplyResult) override {}
    void resendOutstanding() override {}
    void fenceBalanced() override {}
    void sendAgainFromFence() override {}
    void abandon() override {}
};
