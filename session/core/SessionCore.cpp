#include "SessionCore.h"

namespace
{
constexpr int IdentifyWireBytes = Protocol::IdentifyLength + Protocol::ShortReplyLength;
}

SessionCore::SessionCore(ReplyWait& wait, ReplyLedger& ledger, FirmwareCore& transfer,
                         SessionWork& exchange, Host& host)
    : wait_(wait), ledger_(ledger), transfer_(transfer), exchange_(exchange), host_(host)
{
}

void SessionCore::opened()
{
    counts_ = {};
    // Round trips of another link say nothing about this one.
    wait_.forgetRoundTrips();
    ledger_.forgetIdentifies();
    stage_ = Stage::Identifying;
    sendIdentify();
}

void SessionCore::closed()
{
    beginAfterResync_ = false;
    stage_ = Stage::Closed;
    exchange_.abandon();
    transfer_.abandon();
    wait_.stop();
}

bool SessionCore::mayStartUpdate() const
{
    return stage_ == Stage::Ready || stage_ == Stage::ReadingBack ||
           (working() && transfer_.running());
}

void SessionCore::beginWork()
{
    counts_ = {};
    ledger_.begin();
    wait_.beginWork();
}

void SessionCore::beginUpdateAfterResync()
{
    beginAfterResync_ = true;
    resync();
}

bool SessionCore::readBack()
{
    if (stage_ != Stage::Ready)
        return false;
    stage_ = Stage::ReadingBack;
    sendIdentify();
    return true;
}

SessionWork& SessionCore::running()
{
    return exchange_.running() ? exchange_ : transfer_;
}

bool SessionCore::isWorkReply(ReplyResult result)
{
    switch (result) {
    case ReplyResult::BlockAck24:
    case ReplyResult::BlockAck25:
    case ReplyResult::BlockNack512:
    case ReplyResult::BlockNack256:
    case ReplyResult::PresetData:
    case ReplyResult::PresetAck:
        return true;
    default:
        return false;
    }
}

void SessionCore::dispatch(ReplyResult result)
{
    if (result == ReplyResult::DeviceInfo)
        identifyReply();
    else if (result == ReplyResult::Reply43Zero)
        host_.onStatusZero();
    else if (isWorkReply(result))
        workReply(result);
}

void SessionCore::workReply(ReplyResult result)
{
    switch (stage_) {
    case Stage::Resyncing:
        // It answers a message sent before the identify request: a late reply. Only the message
        // given up on can have one.
        ++counts_.lateRepliesDropped;
        // The first is a round trip the link really has: the wait learns from its mistake.
        if (++lateSinceResync_ == 1)
            wait_.lateReply();
        else
            ledger_.shiftSeen();
        return;
    case Stage::Fencing:
        // Nothing of ours was outstanding when the fence went.
        ledger_.take();
        ++counts_.lateRepliesDropped;
        return;
    case Stage::Working:
        if (!ledger_.take()) {
            // A shift found early: a fence now, which cannot balance.
            startFence();
            return;
        }
        break;
    case Stage::Closed:
    case Stage::Identifying:
    case Stage::Ready:
    case Stage::ReadingBack:
    case Stage::Stopped:
        break;
    }
    transfer_.takeReply(result);
    exchange_.takeReply(result);
}

void SessionCore::identifyReply()
{
    const bool asked = ledger_.identifyTaken();
    switch (stage_) {
    case Stage::Identifying:
        wait_.answered();
        stage_ = Stage::Ready;
        host_.keepIdentity();
        host_.onIdentified();
        return;
    case Stage::ReadingBack:
        wait_.answered();
        stage_ = Stage::Ready;
        host_.keepIdentity();
        // What it runs is shown before the read-back is over.
        host_.onDeviceInfo();
        host_.onReadBackEnded(true);
        return;
    case Stage::Working:
    case Stage::Resyncing:
    case Stage::Fencing:
        break;
    case Stage::Closed:
    case Stage::Ready:
        host_.keepIdentity();
        host_.onDeviceInfo();
        return;
    case Stage::Stopped:
        host_.restoreIdentity();
        return;
    }
    // During the work nothing the work uses or the window shows changes, unless another
    // instrument has answered. Once it has the last block, the instrument may already run the
    // new firmware, in the other mode, also when its acceptance was lost or late: its serial
    // number is what tells.
    const bool lastBlockOut =
        transfer_.finalAckPending || (transfer_.awaitingFinalFence() && stage_ == Stage::Fencing);
    const bool same = lastBlockOut ? host_.sameSerial() : host_.sameInstrument();
    host_.restoreIdentity();
    if (!same) {
        stopWork(StopReason::OtherInstrument);
        return;
    }
    if (!asked) {
        // Nothing asked for it: it may have answered the last fence in place of that fence's
        // own reply.
        ledger_.distrustLastFence();
        return;
    }
    if (stage_ == Stage::Fencing)
        fenceAnswered();
    else if (stage_ == Stage::Resyncing)
        endResync();
}

// The identify reply answers the last message sent: whatever was outstanding before it was
// lost or has been dropped, so it can go again.
void SessionCore::endResync()
{
    wait_.resolved();
    stage_ = Stage::Working;
    if (beginAfterResync_) {
        // Nothing of this work had gone out: what came before the identify reply is no shift.
        ledger_.sendingAgain();
        startWork();
        return;
    }
    if (!ledger_.fenceAnswered()) {
        sendAgainFromFence();
        return;
    }
    // Whether the dropped reply was the only late one shows at the next fence.
    ledger_.askFence();
    startWork();
}

void SessionCore::startFence()
{
    stage_ = Stage::Fencing;
    ledger_.fenceSent();
    sendIdentify();
}

void SessionCore::fenceAnswered()
{
    wait_.resolved();
    stage_ = Stage::Working;
    if (!ledger_.fenceAnswered()) {
        sendAgainFromFence();
        return;
    }
    running().fenceBalanced();
}

void SessionCore::sendAgainFromFence()
{
    if (ledger_.tooManyFailures()) {
        stopWork(StopReason::UnbalancedReplies);
        return;
    }
    running().sendAgainFromFence();
}

void SessionCore::silence()
{
    if (wait_.waiting())
        return;
    switch (stage_) {
    case Stage::Identifying:
        wait_.countSilence();
        // The window keeps asking, so an instrument switched on late still answers.
        sendIdentify();
        host_.onStillConnecting(wait_.givenUp());
        return;
    case Stage::ReadingBack:
        wait_.countSilence();
        // The instrument may be restarting on its new firmware; it is asked until the give-up
        // time, and then the version shown stays as it was.
        if (wait_.givenUp()) {
            wait_.stop();
            stage_ = Stage::Ready;
            host_.onReadBackEnded(false);
            return;
        }
        sendIdentify();
        return;
    case Stage::Working:
    case Stage::Resyncing:
    case Stage::Fencing:
        ++counts_.timeouts;
        wait_.countSilence();
        if (wait_.givenUp()) {
            stopWork(StopReason::Silent);
            return;
        }
        // A fence whose answer is late stays a fence: the identify request goes again.
        if (stage_ == Stage::Fencing)
            sendIdentify();
        else
            resync();
        return;
    case Stage::Closed:
    case Stage::Ready:
    case Stage::Stopped:
        return;
    }
}

void SessionCore::resync()
{
    stage_ = Stage::Resyncing;
    lateSinceResync_ = 0;
    ledger_.giveUpOutstanding();
    sendIdentify();
}

// The identify request tells what was lost, by the rules of a silence.
void SessionCore::portsReturned()
{
    switch (stage_) {
    case Stage::Working:
    case Stage::Resyncing:
        resync();
        return;
    case Stage::Fencing:
    case Stage::Identifying:
    case Stage::ReadingBack:
        sendIdentify();
        return;
    case Stage::Ready:
        stage_ = Stage::ReadingBack;
        sendIdentify();
        return;
    case Stage::Closed:
    case Stage::Stopped:
        return;
    }
}

void SessionCore::sendIdentify()
{
    ledger_.identifySent();
    host_.sendIdentify();
    wait_.expect(IdentifyWireBytes);
}

// After a resynchronization: the transfer that was waiting to start begins, whatever was
// outstanding goes again.
void SessionCore::startWork()
{
    if (beginAfterResync_) {
        beginAfterResync_ = false;
        transfer_.begin();
        return;
    }
    ++counts_.resends;
    running().resendOutstanding();
}

void SessionCore::stopWork(StopReason reason)
{
    const bool exchanging = exchange_.running();
    beginAfterResync_ = false;
    wait_.stop();
    stage_ = Stage::Stopped;
    if (exchanging) {
        host_.onExchangeStopped(reason);
        return;
    }
    if (!transfer_.running()) {
        host_.onPortsGone(reason);
        return;
    }
    transfer_.abandon();
    host_.onUpdateStopped(reason);
}

void SessionCore::transferSucceeded()
{
    stage_ = Stage::Ready;
}

void SessionCore::exchangeFinished()
{
    if (working())
        stage_ = Stage::Ready;
}
