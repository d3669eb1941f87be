// The updater's command line. Everything it sets, a user can set too: the tests shorten the
// reply time-out through the same option.
#pragma once

#include <QCoreApplication>

#include <QString>
#include <QStringList>

class CommandLine
{
    Q_DECLARE_TR_FUNCTIONS(CommandLine)

public:
    // What the program does: its window, or one piece of work without it.
    enum class Command { Window, ListPorts, Update, BackupPresets, RestorePresets };

    struct Options {
        int replyTimeoutMs;
        bool help = false;
        bool version = false;
        // Print where the support log is.
        bool log = false;
        Command command = Command::Window;
        // Device number or a part of the port's name; empty: the port named "Kelvane".
        QString inPort;
        QString outPort;
        // The preset file of a backup or a restore.
        QString file;
        // A restore that only compares and lists what differs.
        bool dryRun = false;
    };

    static constexpr int MinReplyTimeoutMs = 50;
    static constexpr int MaxReplyTimeoutMs = 600000;

    // False with a message for the user when an option is unknown or its value unusable.
    static bool parse(const QStringList& arguments, Options& options, QString& error);
    static QString helpText();
    // "kelvane-update 2.4.0".
    static QString versionText();
    // "Built-in firmware: 2.40", for --version and --help.
    static QString firmwareText();
    // The answer to --help, --version or --log on standard output; false when the options ask
    // for none of them.
    static bool answerQuestion(const Options& options);
    // A usage error as the conventions have it: one line and where help is, on standard error.
    static void printUsageError(const QString& error);

    // Before the application exists: whether the arguments, as the process got them, ask for
    // the window (no action, no question), and whether there is a display to
    // show it on (DISPLAY, WAYLAND_DISPLAY or a platform chosen; Windows always has one). Only
    // then does the program start the toolkit's widgets; the command line runs without them.
    static bool wantsWindow(int argc, char** argv);
    static bool hasDisplay();
    // The window was asked for where there is no display: what to use instead, on one line.
    static void printNoDisplay();
};
