#include "InterruptGuard.h"

#include <QSocketNotifier>

#include <csignal>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace
{

constexpr int Percent = 100;

QString signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
#ifdef SIGHUP
    case SIGHUP:
        return QStringLiteral("SIGHUP");
#endif
    default:
        return QStringLiteral("signal %1").arg(signal);
    }
}

#ifndef _WIN32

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

#endif

} // namespace

InterruptGuard::InterruptGuard(QObject* parent) : QObject(parent)
{
#ifndef _WIN32
    if (guardExists || !pipeReady())
        return;
    guardExists = true;
    drain();
    notifier_ = std::make_unique<QSocketNotifier>(readEnd, QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &InterruptGuard::signalled);
    install();
#endif
}

InterruptGuard::~InterruptGuard()
{
#ifndef _WIN32
    if (!notifier_)
        return;
    restore();
    notifier_.reset();
    guardExists = false;
#endif
}

void InterruptGuard::setWork(Work kind, const QString& file, Progress progress)
{
    work_ = kind;
    file_ = file;
    progress_ = std::move(progress);
}

void InterruptGuard::signalled()
{
#ifndef _WIN32
    unsigned char number = 0;
    if (read(readEnd, &number, 1) != 1)
        return;
    // The first signal is ours; a second ends the program the usual way.
    restore();
    notifier_->setEnabled(false);
    emit interrupted(exitCode(number), textFor(exitCode(number)));
#endif
}

QString InterruptGuard::textFor(int code) const
{
    return text(code - SignalExitBase, work_, file_, progress_ ? progress_() : Done{});
}

QString InterruptGuard::text(int signal, Work kind, const QString& file, Done done)
{
    const QString name = signalName(signal);
    const int percent =
        done.total > 0 ? static_cast<int>(static_cast<qint64>(done.count) * Percent / done.total)
                       : 0;
    switch (kind) {
    case Work::Update:
        return tr("Stopped by %1 after %2% of the firmware was sent. The Kelvane+ now holds "
                  "unfinished firmware: leave it connected and run kelvane-update --update again "
                  "before you use it.")
            .arg(name)
            .arg(percent);
    case Work::Restore:
        return tr("Stopped by %1 after %2 of the %3 presets were restored. The Kelvane+ now holds "
                  "unfinished presets, some from %4 and some as they were: run kelvane-update "
                  "--restore-presets %4 again to finish.")
            .arg(name)
            .arg(done.count)
            .arg(done.total)
            .arg(file);
    case Work::Backup:
        return tr("Stopped by %1 after %2 of the %3 presets were read. %4 was not written; the "
                  "presets on the Kelvane+ are unchanged. Run the backup again.")
            .arg(name)
            .arg(done.count)
            .arg(done.total)
            .arg(file);
    case Work::None:
        break;
    }
    return tr("Stopped by %1 before any work began; nothing was changed on the Kelvane+.")
        .arg(name);
}
