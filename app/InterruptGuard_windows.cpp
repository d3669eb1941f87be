#include <windows.h>

#include "InterruptGuard.h"

#include <QWinEventNotifier>

#include <atomic>
#include <csignal>

namespace
{

// A console closed under the program: the terminal that went away, SIGHUP's number elsewhere.
constexpr int ConsoleClosed = 1;

const struct {
    DWORD event;
    int signal;
} ConsoleSignals[] = {{CTRL_C_EVENT, SIGINT},
                      {CTRL_BREAK_EVENT, SIGBREAK},
                      {CTRL_CLOSE_EVENT, ConsoleClosed},
                      {CTRL_LOGOFF_EVENT, SIGTERM},
                      {CTRL_SHUTDOWN_EVENT, SIGTERM}};

// The system ends the process as soon as the handler of a closed console, a log-off or a
// shut-down returns, and after 5 s at the latest: the handler gives the work this long to end.
constexpr DWORD EndingWaitMs = 4000;

// Made by the first guard and kept for the process's life: a handler that still runs on the
// system's thread while a guard goes must never use a closed handle.
HANDLE raised = nullptr;    // auto-reset: a console event for the main thread
HANDLE workEnded = nullptr; // manual-reset: the guard is gone
std::atomic<int> pendingSignal{0};
bool guardExists = false;

int signalFor(DWORD event)
{
    for (const auto& entry : ConsoleSignals) {
        if (entry.event == event)
            return entry.signal;
    }
    return 0;
}

// On a thread the system starts for the event: hands the signal on and, where the process ends
// on return, waits for the work to end.
BOOL WINAPI onConsoleEvent(DWORD event)
{
    const int signal = signalFor(event);
    if (signal == 0)
        return FALSE;
    int none = 0;
    pendingSignal.compare_exchange_strong(none, signal);
    SetEvent(raised);
    if (event != CTRL_C_EVENT && event != CTRL_BREAK_EVENT)
        WaitForSingleObject(workEnded, EndingWaitMs);
    return TRUE;
}

bool eventsReady()
{
    if (raised == nullptr)
        raised = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (workEnded == nullptr)
        workEnded = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return raised != nullptr && workEnded != nullptr;
}

} // namespace

struct InterruptGuard::Notifier : QWinEventNotifier {
    using QWinEventNotifier::QWinEventNotifier;
};

const char* InterruptGuard::platformSignalName(int signal)
{
    switch (signal) {
    case SIGBREAK:
        return "SIGBREAK";
    case ConsoleClosed:
        return "SIGHUP";
    default:
        return nullptr;
    }
}

// A Windows user stops a program with keys and the console, not with signals.
QString InterruptGuard::exitCodesText()
{
    return tr("130 stopped by Ctrl+C, 149 by Ctrl+Break, 129 by closing the console window, 143 by "
              "logging off or shutting down.");
}

InterruptGuard::InterruptGuard(QObject* parent) : QObject(parent)
{
    if (guardExists || !eventsReady())
        return;
    // What an event left for an earlier guard is not this one's.
    ResetEvent(raised);
    ResetEvent(workEnded);
    pendingSignal = 0;
    if (SetConsoleCtrlHandler(onConsoleEvent, TRUE) == 0)
        return;
    guardExists = true;
    notifier_ = std::make_unique<Notifier>(raised);
    connect(notifier_.get(), &QWinEventNotifier::activated, this, &InterruptGuard::signalled);
}

InterruptGuard::~InterruptGuard()
{
    if (!notifier_)
        return;
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    notifier_.reset();
    guardExists = false;
    SetEvent(workEnded);
}

void InterruptGuard::signalled()
{
    const int signal = pendingSignal.exchange(0);
    if (signal == 0)
        return;
    // The first event is ours; a second ends the program the usual way.
    SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    notifier_->setEnabled(false);
    emit interrupted(exitCode(signal), textFor(exitCode(signal)));
}
