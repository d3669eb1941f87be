// Entry function of Kelvane+ Update.
#include "CommandLine.h"
#include "MainWindow.h"
#include "Startup.h"

#include <QApplication>
#include <QSettings>
#include <QTranslator>

#include <cstdio>

int main(int argc, char* argv[])
{
    // Declared first so they outlive the application and the window that use them.
    QTranslator applicationTranslator;
    QTranslator toolkitTranslator;

    Startup::setIdentity();
    Startup::setStyle();
    QApplication application(argc, argv);

    CommandLine::Options options;
    QString error;
    if (!CommandLine::parse(application.arguments(), options, error)) {
        std::fprintf(stderr, "kelvane-update: %s\n\n%s", qPrintable(error),
                     qPrintable(CommandLine::helpText()));
        return 2;
    }
    if (options.help) {
        std::fputs(qPrintable(CommandLine::helpText()), stdout);
        return 0;
    }

    QSettings settings;
    Startup::installTranslators(Startup::language(settings), applicationTranslator,
                                toolkitTranslator);

    // An automatic object for the whole run; the main thread's stack is sized for it.
    MainWindow window;
    window.setReplyTimeout(options.replyTimeoutMs);
    window.show();
    window.setFixedSize(Startup::WindowWidth, Startup::WindowHeight);
    window.initWindow();
    return application.exec();
}
