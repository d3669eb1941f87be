// Entry function of Kelvane+ Update.
#include "CommandLine.h"
#include "CommandRunner.h"
#include "LogLanguage.h"
#include "MainWindow.h"
#include "RuntimeFolderWarning.h"
#include "Startup.h"

#include <QApplication>
#include <QSettings>
#include <QTranslator>

int main(int argc, char* argv[])
{
    // Declared first so they outlive the application and the window that use them.
    LogLanguage applicationTranslator;
    QTranslator toolkitTranslator;

    const bool noDisplay = CommandLine::useOffscreenWithoutDisplay();
    Startup::setIdentity();
    Startup::setStyle();
    RuntimeFolderWarning::silence();
    QApplication application(argc, argv);

    QSettings settings;
    Startup::installTranslators(Startup::language(settings), applicationTranslator,
                                toolkitTranslator);

    CommandLine::Options options;
    QString error;
    if (!CommandLine::parse(QCoreApplication::arguments(), options, error)) {
        CommandLine::printUsageError(error);
        return CommandRunner::BadUsage;
    }
    if (CommandLine::answerQuestion(options))
        return CommandRunner::Done;
    if (options.command != CommandLine::Command::Window)
        return CommandRunner(options).run();
    if (noDisplay) {
        CommandLine::printNoDisplay();
        return CommandRunner::BadUsage;
    }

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
