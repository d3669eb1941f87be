#include "InterruptGuard.h"

#include <QSocketNotifier>

// Neither SIGHUP nor a pipe for a handler here: the guard catches nothing.
InterruptGuard::InterruptGuard(QObject* parent) : QObject(parent) {}

InterruptGuard::~InterruptGuard() = default;

void InterruptGuard::signalled() {}

const char* InterruptGuard::platformSignalName(int /*signal*/)
{
    return nullptr;
}
