// Entry function of Kelvane+ Update.
#include "CommandLine.h"
#include "CommandRunner.h"
#include "LogLanguage.h"
#include "MainWindow.h"
#include "ProcessExit.h"
#include "RuntimeFolderWarning.h"
#include "Startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSettings>
#include <QTranslator>

namespace
{

void installTranslators(LogLanguage& application, QTranslator& toolkit)
{
    QSettings settings;
    Startup::installTranslators(Startup::language(settings), application, toolkit);
}

// False after saying what is wrong with them.
bool parseArguments(CommandLine::Options& options)
{
    QString error;
    if (CommandLine::parse(QCoreApplication::arguments(), options, error))
        return true;
    CommandLine::printUsageError(error);
    return false;
}

// The command line, its questions and its usage errors: no display, no widgets.
int runCommand(int argc, char* argv[], LogLanguage& application, QTranslator& toolkit)
{
    QCoreApplication core(argc, argv);
    installTranslators(application, toolkit);
    CommandLine::Options options;
    if (!parseArguments(options))
        return CommandRunner::BadUsage;
    if (CommandLine::answerQuestion(options))
        return CommandRunner::Done;
    if (options.command != CommandLine::Command::Window)
        return CommandRunner(options).run();
    CommandLine::printNoDisplay();
    return CommandRunner::BadUsage;
}

int runWindow(int argc, char* argv[], LogLanguage& application, QTranslator& toolkit)
{
    Startup::setStyle();
    QApplication gui(argc, argv);
    installTranslators(application, toolkit);
    CommandLine::Options options;
    if (!parseArguments(options))
        return CommandRunner::BadUsage;

    // An automatic object for the whole run; the main thread's stack is sized for it.
    MainWindow window;
    window.setReplyTimeout(options.replyTimeoutMs);
    window.show();
    window.setFixedSize(Startup::WindowWidth, Startup::WindowHeight);
    window.initWindow();
    const int code = QApplication::exec();
    // An update left half done is no success, whatever the event loop says.
    return window.closedDuringUpdate ? CommandRunner::Failed : code;
}

// Everything the program does; every object of its own is gone when it returns.
int run(int argc, char* argv[])
{
    // Declared first so they outlive the application and the window that use them.
    LogLanguage applicationTranslator;
    QTranslator toolkitTranslator;

    Startup::setIdentity();
    RuntimeFolderWarning::silence();
    if (CommandLine::wantsWindow(argc, argv) && CommandLine::hasDisplay())
        return runWindow(argc, argv, applicationTranslator, toolkitTranslator);
    return runCommand(argc, argv, applicationTranslator, toolkitTranslator);
}

} // namespace

int main(int argc, char* argv[])
{
    return ProcessExit::finish(run(argc, argv));
}
