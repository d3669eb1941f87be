/*
 * Turns the process's arguments into an Options record and produces the texts for help, version,
 * log path and usage errors. A table of commands and a set of option names feed describe(), which
 * sets up a parser; parse() and helpText() each build a fresh one with it, so no parser state
 * lasts between calls. parse() reads the questions first, then the command, then checks what may
 * go together, and stops at the first error. The options it fills count only when it returns true.
 * wantsWindow() runs the same parse on the raw arguments to decide how the program starts.
 */
#include "CommandLine.h"

#include "ConsoleText.h"
#include "FirmwareTransfer.h"
#include "InterruptGuard.h"
#include "ProgramVersion.h"
#include "ReplyWatch.h"
#include "SessionLog.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <cstdlib>

namespace
{

// Each of these names is registered in describe() and looked up in parse(). The constants keep the
// two spellings equal: for a name it was never given, QCommandLineParser::isSet() only warns and
// answers false.
const QString ReplyTimeoutName = QStringLiteral("reply-timeout");
const QString VersionName = QStringLiteral("version");
const QString LogName = QStringLiteral("log");
const QString InName = QStringLiteral("in");
const QString OutName = QStringLiteral("out");
const QString DryRunName = QStringLiteral("dry-run");

// The pieces of work, one of which a run may name.
struct CommandOption {
    const char* name;
    CommandLine::Command command;
    const char* valueName; // null: the option takes no value
    const char* description;
};

// The strings are only marked for translation here; describe() passes them through tr() when they
// are needed. A new row is registered and recognised by itself, but the application description
// and the message in parse() about giving only one command spell the commands out by hand.
const CommandOption Commands[] = {
    {"list-ports", CommandLine::Command::ListPorts, nullptr,
     QT_TRANSLATE_NOOP("CommandLine",
                       "List the MIDI input and output ports with their device numbers.")},
    {"update", CommandLine::Command::Update, nullptr,
     QT_TRANSLATE_NOOP("CommandLine",
                       "Connect, show the instrument's serial number and version, and put the "
                       "built-in firmware on it.")},
    {"backup-presets", CommandLine::Command::BackupPresets,
     QT_TRANSLATE_NOOP("CommandLine", "file"),
     QT_TRANSLATE_NOOP("CommandLine",
                       "Read all 2,048 presets (16 banks of 128 programs) of the instrument and "
                       "save them in a .syx file.")},
    {"restore-presets", CommandLine::Command::RestorePresets,
     QT_TRANSLATE_NOOP("CommandLine", "file"),
     QT_TRANSLATE_NOOP("CommandLine",
                       "Check the .syx file, put its presets back on the instrument and read "
                       "every one back; a preset that differs is written again.")},
};

// One description for parsing and for the help text, so the two never disagree.
void describe(QCommandLineParser& parser)
{
    // The arg() call binds to the translated text before the + adds the firmware line, so %1 is
    // replaced in the description only.
    parser.setApplicationDescription(
        CommandLine::tr(
            "Kelvane+ Update puts new firmware on a Kelvane+ MIDI instrument. Without options it "
            "opens its window. With --list-ports, --update, --backup-presets or --restore-presets "
            "it does that work without a window: progress and what failed on standard error, one "
            "line on standard output when the work is done. Every update, backup and restore is "
            "noted in a log for support (--log).\n"
            "Exit codes: 0 done; 1 the work failed or could not begin (no MIDI system running, no "
            "answer, the instrument stopped answering, a preset that would not take); 2 bad usage "
            "(unknown option, missing or ambiguous "
            "port, a file that cannot be read or is not a valid preset file, the window asked for "
            "without a display); %1")
            .arg(InterruptGuard::exitCodesText()) +
        QLatin1Char('\n') + CommandLine::firmwareText());
    parser.addHelpOption();
    parser.addOption(
        QCommandLineOption(VersionName, CommandLine::tr("Print the program's version.")));
    parser.addOption(QCommandLineOption(
        LogName, CommandLine::tr("Print where the log of every update, backup and restore is kept "
                                 "(for support).")));
    for (const CommandOption& command : Commands) {
        const QString description = CommandLine::tr(command.description);
        // A value name makes the option demand a value: --backup-presets at the end of the line
        // without a file is a parse error, while --update takes none.
        parser.addOption(command.valueName != nullptr
                             ? QCommandLineOption(QString::fromLatin1(command.name), description,
                                                  CommandLine::tr(command.valueName))
                             : QCommandLineOption(QString::fromLatin1(command.name), description));
    }
    parser.addOption(QCommandLineOption(
        DryRunName, CommandLine::tr("With --restore-presets: read the instrument's presets, "
                                    "compare them with the file and list those that differ, "
                                    "writing nothing.")));
    parser.addOption(QCommandLineOption(
        InName,
        CommandLine::tr(
            "The MIDI input port the instrument answers on: its device number, or a part of its "
            "name (any case) that only it has. Default: the one input port whose name contains "
            "\"Kelvane\"."),
        CommandLine::tr("port")));
    parser.addOption(QCommandLineOption(
        OutName,
        CommandLine::tr("The MIDI output port to the instrument, chosen as with --in. Given "
                        "alone, either of the two also picks the other port of the same "
                        "device by its name."),
        CommandLine::tr("port")));
    // The limits shown are the same constants that parse() checks against, so the help follows
    // when they change.
    parser.addOption(QCommandLineOption(
        ReplyTimeoutName,
        CommandLine::tr("The longest wait for an answer of the instrument before asking it "
                        "again, in milliseconds (%1 to %2; default %3); shorter waits follow "
                        "the pace measured on the link. When nothing has answered for %4 times "
                        "this wait, the update or the preset exchange stops with a warning.")
            .arg(CommandLine::MinReplyTimeoutMs)
            .arg(CommandLine::MaxReplyTimeoutMs)
            .arg(ReplyWatch::DefaultTimeoutMs)
            .arg(ReplyWatch::GiveUpCeilings),
        CommandLine::tr("ms")));
}

} // namespace

// Relies on QCommandLineParser::parse(), which reports an error, rather than process(), which
// would print it and exit the program itself. On false the options may be half filled: after two
// commands they hold the one that stands later in the table.
bool CommandLine::parse(const QStringList& arguments, Options& options, QString& error)
{
    QCommandLineParser parser;
    describe(parser);
    // Options gives this field no initial value, so it is set before the first return could leave
    // it undefined.
    options.replyTimeoutMs = ReplyWatch::DefaultTimeoutMs;
    if (!parser.parse(arguments)) {
        error = parser.errorText();
        return false;
    }
    // The questions are only noted here; answerQuestion() replies to them. isSet() also finds -h,
    // the short name that addHelpOption() registers. The checks below still apply, so --help with
    // a stray word after it ends as a usage error.
    options.help = parser.isSet(QStringLiteral("help"));
    options.version = parser.isSet(VersionName);
    options.log = parser.isSet(LogName);
    // The program takes options only. The parser has already set aside the first argument, the
    // program's name, so what is left here belongs to no option; the message names the first such
    // word.
    if (!parser.positionalArguments().isEmpty()) {
        error = tr("Unexpected argument '%1'.").arg(parser.positionalArguments()[0]);
        return false;
    }
    // Counts different commands, not occurrences: --update given twice counts once. For
    // --backup-presets a.syx --backup-presets b.syx, value() returns the last one, b.syx. With no
    // command the count stays 0 and options.command keeps its default, the window.
    int commands = 0;
    for (const CommandOption& command : Commands) {
        const QString name = QString::fromLatin1(command.name);
        if (!parser.isSet(name))
            continue;
        ++commands;
        options.command = command.command;
        if (command.valueName != nullptr)
            options.file = parser.value(name);
    }
    if (commands > 1) {
        error = tr("Give only one of --list-ports, --update, --backup-presets and "
                   "--restore-presets.");
        return false;
    }
    options.dryRun = parser.isSet(DryRunName);
    // Needs the command found above. Without one it is still Window, so --dry-run alone is refused
    // here too.
    if (options.dryRun && options.command != Command::RestorePresets) {
        error = tr("--dry-run goes with --restore-presets only.");
        return false;
    }
    options.inPort = parser.value(InName);
    options.outPort = parser.value(OutName);
    // Asks whether the options were given, not what they hold, because an absent option yields an
    // empty string as well.
    const bool portsChosen = parser.isSet(InName) || parser.isSet(OutName);
    if (portsChosen &&
        (options.command == Command::Window || options.command == Command::ListPorts)) {
        error = tr("--in and --out choose the ports for --update, --backup-presets and "
                   "--restore-presets.");
        return false;
    }
    if (parser.isSet(ReplyTimeoutName)) {
        bool number = false;
        // toInt() clears number for text such as 1.5 and for values beyond the range of an int.
        // Both limits are allowed: 50 and 600000 pass, 49 and 600001 do not.
        const int value = parser.value(ReplyTimeoutName).toInt(&number);
        if (!number || value < MinReplyTimeoutMs || value > MaxReplyTimeoutMs) {
            error = tr("--reply-timeout takes a number of milliseconds from %1 to %2.")
                        .arg(MinReplyTimeoutMs)
                        .arg(MaxReplyTimeoutMs);
            return false;
        }
        options.replyTimeoutMs = value;
    }
    return true;
}

QString CommandLine::helpText()
{
    // This parser never parses anything; the help is built from the registered descriptions alone.
    QCommandLineParser parser;
    describe(parser);
    return parser.helpText();
}

QString CommandLine::versionText()
{
    return QLatin1String(ProgramNameAndVersion);
}

QString CommandLine::firmwareText()
{
    return tr("Built-in firmware: %1").arg(FirmwareTransfer::imageVersionText());
}

// One question is answered per call, by a fixed rank: --help before --version before --log, so
// --log --version prints the version. With none of them set, nothing is written.
bool CommandLine::answerQuestion(const Options& options)
{
    QString answer;
    if (options.help)
        answer = helpText();
    else if (options.version)
        answer = versionText() + QLatin1Char('\n') + firmwareText() + QLatin1Char('\n');
    else if (options.log)
        answer = QDir::toNativeSeparators(SessionLog::path()) + QLatin1Char('\n');
    else
        return false;
    ConsoleText::write(stdout, answer);
    return true;
}

// Expects the error as parse() gives it, without the program's name or a line break; both are
// added here.
void CommandLine::printUsageError(const QString& error)
{
    const QString name = QLatin1String(ProgramName);
    const QString text = name + QStringLiteral(": ") + error + QLatin1Char('\n') +
                         tr("Try '%1 --help'.").arg(name) + QLatin1Char('\n');
    ConsoleText::write(stderr, text);
}

bool CommandLine::wantsWindow(int argc, char** argv)
{
    // argv[0] goes in too, because the parser takes the first entry for the program's name and
    // skips it. Without it the first real option would be lost.
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    Options options;
    QString error;
    // Arguments that do not parse may be the toolkit's own (-style), which only its
    // application takes away; the parse after it has the last word.
    if (!parse(arguments, options, error))
        return true;
    // A lone --version also leaves the command at Window, so the three questions have to be ruled
    // out separately.
    return options.command == Command::Window && !options.help && !options.version && !options.log;
}

bool CommandLine::hasDisplay()
{
#ifdef _WIN32
    return true;
#else
    // A variable that is set but empty counts as missing. QT_QPA_PLATFORM is enough by itself,
    // since a platform such as offscreen needs no display server.
    return !qEnvironmentVariableIsEmpty("DISPLAY") ||
           !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") ||
           !qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM");
#endif
}

void CommandLine::printNoDisplay()
{
    const QString name = QLatin1String(ProgramName);
    const QString text =
        name + QStringLiteral(": ") +
        tr("No display for the window (neither DISPLAY nor WAYLAND_DISPLAY is set). Without one, "
           "use --list-ports, --update, --backup-presets FILE or --restore-presets FILE; see "
           "'%1 --help'.")
            .arg(name) +
        QLatin1Char('\n');
    ConsoleText::write(stderr, text);
}
