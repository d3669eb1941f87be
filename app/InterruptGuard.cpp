/*
 * Words the message for a run that a signal cut short. setWork() stores the kind of work, its file
 * and a function for its progress; textFor() later turns an exit code back into a signal and asks
 * for the progress, and text() picks the sentence that says in what state the instrument is left.
 */
#include "InterruptGuard.h"

#include <csignal>

namespace
{

constexpr int Percent = 100;

} // namespace

QString InterruptGuard::signalName(int signal)
{
    switch (signal) {
    case SIGINT:
        return QStringLiteral("SIGINT");
    case SIGTERM:
        return QStringLiteral("SIGTERM");
    default:
        break;
    }
    // SIGINT and SIGTERM belong to standard C; other names depend on the platform, and a null one
    // falls back to the number.
    if (const char* name = platformSignalName(signal))
        return QLatin1String(name);
    return QStringLiteral("signal %1").arg(signal);
}

void InterruptGuard::setWork(Work kind, const QString& file, Progress progress)
{
    work_ = kind;
    file_ = file;
    progress_ = std::move(progress);
}

QString InterruptGuard::textFor(int code) const
{
    // Exit codes are the signal's number plus SignalExitBase. The progress is asked for now, not
    // in setWork(), so it is the count at the interrupt.
    return text(code - SignalExitBase, work_, file_, progress_ ? progress_() : Done{});
}

QString InterruptGuard::text(int signal, Work kind, const QString& file, Done done)
{
    const QString name = signalName(signal);
    // Rounds down, so 999 of 1000 gives 99 and not 100. The 64-bit product keeps a large count
    // from overflowing, and a total of 0 gives 0 instead of a division by zero.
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
        // %4 stands twice and one arg() fills both. The file comes last, so a percent sign in its
        // name is not replaced.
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
    case Work::Compare:
        return tr("Stopped by %1 after %2 of the %3 presets were compared with %4; nothing was "
                  "written to the Kelvane+.")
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
