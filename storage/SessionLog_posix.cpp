#include "SessionLog.h"

#include <QDir>

QString SessionLog::stateFolder()
{
    // The XDG base directory rules: a relative XDG_STATE_HOME is to be ignored.
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state))
        return state;
    return QDir::homePath() + QStringLiteral("/.local/state");
}
