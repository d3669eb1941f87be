#include "LockFolder.h"

#include <QDir>
#include <QStandardPaths>

bool LockFolder::findOwn(QString& folder, QString& error)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    const QString own = QDir(data).filePath(QLatin1String(OwnFolderName));
    if (!data.isEmpty() && QDir().mkpath(own)) {
        folder = own;
        return true;
    }
    error = tr("No folder of your own for the port locks: %1 cannot be made. Check that your "
               "local application data folder (LOCALAPPDATA) exists and can be written.")
                .arg(QDir::toNativeSeparators(own));
    return false;
}

// The folder is the user's own here: a second user's updater cannot open the instrument while
// this one has it open, since WinMM refuses a device in use.
QString LockFolder::systemFolder()
{
    return QString();
}

QString LockFolder::sharedProblem(const QString& /*folder*/)
{
    return QString();
}
