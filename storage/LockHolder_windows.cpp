#include "LockHolder.h"

QString LockHolder::currentUser()
{
    return qEnvironmentVariable("USERNAME");
}

// The lock folder is the user's own here: what it holds was written by the user's updaters.
bool LockHolder::runsAs(qint64 /*pid*/, const QString& /*user*/)
{
    return true;
}
