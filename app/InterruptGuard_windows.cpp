#include "InterruptGuard.h"

#include <QSocketNotifier>

#include <csignal>

// Neither SIGHUP nor a pipe for a handler here: the guard catches nothing.
InterruptGuard::InterruptGuard(QObject* parent) : QObject(parent) {}

InterruptGuard::~InterruptGuard() = default;

void InterruptGuard::signalled() {}

QString InterruptGuard::signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}
