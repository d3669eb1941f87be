/*
 * Starts the clock that nowNs() reads and ties the timer's end to expire().
 */
#include "TimerReplyClock.h"

TimerReplyClock::TimerReplyClock()
{
    origin_.start();
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, [this] { expire(); });
}
