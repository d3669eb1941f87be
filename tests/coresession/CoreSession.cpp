/*
 * Joins one device link, a virtual clock and the transfer and exchange workers to a single
 * session: starts are refused with false unless the session permits them, decoded replies are
 * dispatched to it, and expired waits reach it as silence.
 */
#include "CoreSession.h"

CoreSession::CoreSession(DeviceLink& link)
    : link_(link), writer_(link), presets_(link), wait(VirtualClock::made(clock_)),
      transfer(writer_, wait, ledger, *this), exchange(presets_, wait, ledger, *this),
      session(wait, ledger, transfer, exchange, *this)
{
    // Every reply due by the deadline has been handled when it runs: the loop delivers them first.
    wait.onSilence([this] { session.silence(); });
}

bool CoreSession::startUpdate()
{
    // A wait still running refuses the update too, before any state has changed.
    if (!session.mayStartUpdate() || wait.waiting())
        return false;
    session.beginWork();
    transfer.reset();
    transfer.begin();
    session.workStarted();
    return true;
}

bool CoreSession::startExchange(bool store)
{
    if (session.stage() != SessionCore::Stage::Ready)
        return false;
    session.beginWork();
    // Unlike in startUpdate, the session is told before the worker starts.
    session.workStarted();
    exchange.start(store);
    return true;
}

ReplyResult CoreSession::replyCame(const std::uint8_t* data, std::int32_t length)
{
    const ReplyResult result = link_.decodeFrame(data, length);
    session.dispatch(result);
    return result;
}

void CoreSession::restoreIdentity()
{
    link_.serialNumber = kept_.serial;
    link_.firmwareVersion = kept_.version;
    link_.splitMode = kept_.split;
}

void CoreSession::onSuccess(std::int32_t)
{
    // Set first, so whatever transferSucceeded triggers already sees it.
    succeeded_ = true;
    session.transferSucceeded();
}
