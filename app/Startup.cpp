#include "Startup.h"

#include <QApplication>
#include <QSettings>
#include <QStyle>
#include <QStyleFactory>
#include <QTranslator>

namespace
{

const char* const OrganizationName = "Tarnwick";
// A reserved example domain: the maker publishes none for this program.
const char* const OrganizationDomain = "tarnwick.example";
const char* const ApplicationName = "Kelvane_update";
// The installed desktop file's id, so desktops match the window to its launcher and icon.
const char* const DesktopFileName = "com.tarnwick.KelvaneUpdate";

const char* const LanguageKey = "language";

const char* const ApplicationCatalogue = ":/Charts/update_de";
const char* const ToolkitCatalogue = ":/Charts/qt_de";

// The program's look was drawn for Plastique; Qt 6 ships it only as an optional plugin.
const char* const PreferredStyles[] = {"Plastique", "Fusion"};

} // namespace

void Startup::setIdentity()
{
    QGuiApplication::setDesktopFileName(QString::fromLatin1(DesktopFileName));
    QCoreApplication::setOrganizationName(QString::fromLatin1(OrganizationName));
    QCoreApplication::setOrganizationDomain(QString::fromLatin1(OrganizationDomain));
    QCoreApplication::setApplicationName(QString::fromLatin1(ApplicationName));
}

void Startup::setStyle()
{
    // Set before the application object: the application then keeps the style's standard
    // palette instead of the desktop's colours, and takes ownership of the style.
    for (const char* name : PreferredStyles) {
        if (QStyle* style = QStyleFactory::create(QString::fromLatin1(name))) {
            QApplication::setStyle(style);
            return;
        }
    }
}

int Startup::language(const QSettings& settings)
{
    return settings.value(QString::fromLatin1(LanguageKey), QStringLiteral("0")).toInt();
}

void Startup::installTranslators(int language, QTranslator& application, QTranslator& toolkit)
{
    if (language != German)
        return;
    (void)application.load(QString::fromLatin1(ApplicationCatalogue));
    (void)toolkit.load(QString::fromLatin1(ToolkitCatalogue));
    QCoreApplication::installTranslator(&application);
    QCoreApplication::installTranslator(&toolkit);
}
