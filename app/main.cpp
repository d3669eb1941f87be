// Entry function of Kelvane+ Update.
#include "MainWindow.h"
#include "Startup.h"

#include <QApplication>
#include <QSettings>
#include <QTranslator>

int main(int argc, char* argv[])
{
    // Declared first so they outlive the application and the window that use them.
    QTranslator applicationTranslator;
    QTranslator toolkitTranslator;

    Startup::setIdentity();
    Startup::setStyle();
    QApplication application(argc, argv);

    QSettings settings;
    Startup::installTranslators(Startup::language(settings), applicationTranslator,
                                toolkitTranslator);

    // An automatic object for the whole run; the main thread's stack is sized for it.
    MainWindow window;
    window.show();
    window.setFixedSize(Startup::WindowWidth, Startup::WindowHeight);
    window.initWindow();
    return application.exec();
}
