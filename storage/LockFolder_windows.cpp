#include "LockFolder.h"

#include <QDir>
#include <QStandardPaths>

bool LockFolder::find(QString& folder, QString& error)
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
