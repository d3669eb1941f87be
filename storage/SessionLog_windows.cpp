/*
 * Picks the per-user data folder without an application's name appended.
 */
#include "SessionLog.h"

#include <QStandardPaths>

QString SessionLog::stateFolder()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
}
