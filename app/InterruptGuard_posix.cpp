#include "InterruptGuard.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace
{

const int Signals[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int SignalCount = sizeof Signals / sizeof Signals[0];

// The pipe, made before the first handler is installed and kept for the process's life: a
// handler that still runs on another thread (signals go to any thread, the MIDI layer's too)
// while a guard goes must never write into a closed descriptor that may be reused by then.
int readEnd = -1;
int writeEnd = -1;
bool guardExists = false;
struct sigaction formerActions[SignalCount];

// Async-signal-safe: one write() of one byte, errno as it was.
void onSignal(int signal)
{
    const int savedErrno = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    if (write(writeEnd, &number, 1) < 0) {
        // A full pipe already holds a signal for the main thread.
    }
    errno = savedErrno;
}

bool pipeReady()
{
    if (readEnd >= 0)
        return true;
    int ends[2];
    if (pipe(ends) != 0)
        return false;
    for (int end : ends) {
        fcntl(end, F_SETFD, FD_CLOEXEC);
        fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
    }
    readEnd = ends[0];
    writeEnd = ends[1];
    return true;
}

// What a signal left for an earlier guard is not this one's.
void drain()
{
    unsigned char bytes[SignalCount];
    while (read(readEnd, bytes, sizeof bytes) > 0) {
    }
}

void install()
{
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Calls of the MIDI layer that a signal interrupts go on.
    action.sa_flags = SA_RESTART;
    for (int i = 0; i < SignalCount; ++i)
        sigaction(Signals[i], &action, &formerActions[i]);
}

void restore()
{
    for (int i = 0; i < SignalCount; ++i)
        sigaction(Signals[i], &formerActions[i], nullptr);
}

} // namespace

struct InterruptGuard::Notifier : QSocketNotifier {
    using QSocketNotifier::QSocketNotifier;
};

const char* InterruptGuard::platformSignalName(int signal)
{
    return signal == SIGHUP ? "SIGHUP" : nullptr;
}

QString InterruptGuard::exitCodesText()
{
    return tr("129, 130 and 143 stopped by SIGHUP, SIGINT and SIGTERM.");
}

InterruptGuard::InterruptGuard(QObject* parent) : QObject(parent)
{
    if (guardExists || !pipeReady())
        return;
    guardExists = true;
    drain();
    notifier_ = std::make_unique<Notifier>(readEnd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &InterruptGuard::signalled);
    install();
}

InterruptGuard::~InterruptGuard()
{
    if (!notifier_)
        return;
    restore();
    notifier_.reset();
    guardExists = false;
}

void InterruptGuard::signalled()
{
    unsigned char number = 0;
    if (read(readEnd, &number, 1) != 1)
        return;
    // The first signal is ours; a second ends the program the usual way.
    restore();
    notifier_->setEnabled(false);
    emit interrupted(exitCode(number), textFor(exitCode(number)));
}
