/*
 * Waits for a condition by polling it from a timer inside a nested event loop, so events are
 * handled meanwhile.
 */
#include "EventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace testsupport
{

bool runUntil(const std::function<bool()>& done, const std::function<void()>& tick,
              std::chrono::milliseconds giveUp)
{
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (tick)
            tick();
        if (done() || clock.elapsed() > giveUp.count())
            loop.quit();
    });
    poll.start(1);
    // A condition that already holds returns at once, without a single tick.
    if (!done())
        loop.exec();
    return done();
}

} // namespace testsupport
