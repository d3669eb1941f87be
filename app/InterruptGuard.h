// What SIGINT, SIGTERM and SIGHUP do to a piece of work of the command line: the work stops as
// it would after a failure, with one line that says what was done, what the instrument now
// holds and how to finish, and the exit code 128 + the signal's number (130, 143, 129).
//
// The handler only hands the signal's number to the main thread (through a pipe, or on Windows an
// event object); the line is built there, where the owner gets interrupted() and ends its work,
// closing the ports, before it prints the line and exits. After the first signal the default
// action is back, so a second one ends a program that hangs. On Windows the console's events
// stand for the signals: Ctrl+C for SIGINT (130), Ctrl+Break for SIGBREAK (149), a closed
// console for SIGHUP's number (129), a log-off or shut-down for SIGTERM (143).
#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class InterruptGuard : public QObject
{
    Q_OBJECT

public:
    enum class Work { None, Update, Backup, Restore, Compare };

    // How far the work is, in its own counts.
    struct Done {
        int count = 0;
        int total = 0;
    };
    using Progress = std::function<Done()>;

    static constexpr int SignalExitBase = 128;

    // Catches the three signals until destroyed, then gives them their former actions back. One
    // guard at a time.
    explicit InterruptGuard(QObject* parent = nullptr);
    ~InterruptGuard() override;

    // What runs from now on; file is the preset file of a backup or a restore. progress is asked
    // on the main thread when a signal comes.
    void setWork(Work kind, const QString& file = QString(), Progress progress = {});

    // The line for a signal that came during this work.
    static QString text(int signal, Work kind, const QString& file, Done done);
    // The line for the signal behind this exit code, for the work set and how far it is now.
    QString textFor(int exitCode) const;
    static int exitCode(int signal) { return SignalExitBase + signal; }
    // The exit codes of the stops this platform has, named as its users give them (for --help).
    static QString exitCodesText();

signals:
    // The work is to stop at once: end it with this exit code and this line.
    void interrupted(int exitCode, const QString& text);

private:
    static QString signalName(int signal);
    // The name of a signal only this platform has; null for any other.
    static const char* platformSignalName(int signal);
    void signalled();

    // What wakes the main thread: a notifier on the pipe, or on Windows on the event object.
    struct Notifier;

    Work work_ = Work::None;
    QString file_;
    Progress progress_;
    std::unique_ptr<Notifier> notifier_;
};
