/*
 * Joins the reply wait to its clock and passes each silence it reports on as a signal.
 */
#include "ReplyWatch.h"

#include "TimerReplyClock.h"

ReplyWatch::ReplyWatch(QObject* parent) : ReplyWatch(std::make_unique<TimerReplyClock>(), parent) {}

ReplyWatch::ReplyWatch(std::unique_ptr<ReplyClock> clock, QObject* parent)
    : QObject(parent), ReplyWait(std::move(clock))
{
    onSilence([this] { emit silent(); });
}
