// The folder the port locks live in: one only this user can write to, so nobody else can plant,
// remove or fake a lock. XDG_RUNTIME_DIR when it is such a folder, otherwise one the program
// makes itself in the user's cache folder (the local application data folder on Windows).
// Never the current folder.
#pragma once

#include <QCoreApplication>
#include <QString>

class LockFolder
{
    Q_DECLARE_TR_FUNCTIONS(LockFolder)

public:
    // The folder, or false and error saying why there is none and what to set.
    static bool find(QString& folder, QString& error);

private:
    static constexpr const char* OwnFolderName = "kelvane-update-locks";
};
