/*
 * Times one outstanding message with a single-shot timer. expect() starts it for the time
 * waitFor() works out, and answered() or resolved() stops it and feeds the round trip into the
 * estimate. When it runs out, silent() is emitted; the receiver counts the silence with
 * countSilence(), which lengthens the next wait.
 */
#include "ReplyWatch.h"

#include <algorithm>

namespace
{
constexpr double MicrosPerMs = 1000.0;
}

ReplyWatch::ReplyWatch(QObject* parent) : QObject(parent)
{
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &ReplyWatch::expire);
}

void ReplyWatch::setTimeout(int ceilingMs)
{
    ceilingMs_ = ceilingMs;
}

int ReplyWatch::waitFor(int wireBytes) const
{
    double waitMs = ceilingMs_;
    // With a 3,000 ms ceiling, 320 µs per byte and 1,344 bytes this gives 1,720 ms; one silence
    // doubles it to 3,440, cut to 3,000.
    if (microsPerByte_ > 0)
        waitMs = std::max<double>(std::max(1, ceilingMs_ / FloorDivisor),
                                  WaitMultiple * microsPerByte_ * wireBytes / MicrosPerMs);
    for (int i = 0; i < inARow_ && waitMs < ceilingMs_; ++i)
        waitMs *= BackoffFactor;
    return static_cast<int>(std::min<double>(waitMs, ceilingMs_));
}

void ReplyWatch::expect(int wireBytes)
{
    // The give-up clock runs from the first message after an answer or a stop.
    if (!lastAnswer_.isValid())
        lastAnswer_.start();
    outstandingBytes_ = std::max(wireBytes, 1);
    sentAt_.start();
    timer_.start(waitFor(outstandingBytes_));
}

void ReplyWatch::answered()
{
    resolved();
    inARow_ = 0;
    lastAnswer_.start();
}

void ReplyWatch::resolved()
{
    // A reply after the time-out gives no sample. A sample of 320 against an estimate of 400
    // lowers it to 390.
    if (timer_.isActive() && sentAt_.isValid()) {
        const double sample =
            static_cast<double>(sentAt_.nsecsElapsed()) / MicrosPerMs / outstandingBytes_;
        if (sample > microsPerByte_)
            microsPerByte_ = sample;
        else
            microsPerByte_ -= (microsPerByte_ - sample) / DecayDivisor;
    }
    timer_.stop();
}

void ReplyWatch::stop()
{
    inARow_ = 0;
    lastAnswer_.invalidate();
    timer_.stop();
}

void ReplyWatch::forgetRoundTrips()
{
    microsPerByte_ = 0;
}

bool ReplyWatch::givenUp() const
{
    return lastAnswer_.isValid() &&
           lastAnswer_.elapsed() >= static_cast<qint64>(GiveUpCeilings) * ceilingMs_;
}

void ReplyWatch::expire()
{
    emit silent();
}
