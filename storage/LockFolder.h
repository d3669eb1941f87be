// The folder the port locks live in. The machine's lock folder (/run/lock) when it is fit: every
// user's and every environment's updaters then see each other. Otherwise one only this user can
// write to, so nobody else can plant, remove or fake a lock: XDG_RUNTIME_DIR when it is such a
// folder, otherwise one the program makes itself in the user's cache folder (the local
// application data folder on Windows). Never the current folder.
#pragma once

#include <QCoreApplication>
#include <QString>

class LockFolder
{
    Q_DECLARE_TR_FUNCTIONS(LockFolder)

public:
    struct Choice {
        QString folder;
        // Why the shared folder is not used, in English for the support log; empty when it is,
        // or when the system has none.
        QString notShared;
    };

    // The machine's folder that every user shares; empty on a system without one.
    static QString systemFolder();
    // The shared folder when fit, else the user's own; false and error saying why there is
    // none and what to set.
    static bool find(const QString& shared, Choice& choice, QString& error);

private:
    static bool findOwn(QString& folder, QString& error);
    // Why shared is not fit for locks; empty when it is.
    static QString sharedProblem(const QString& shared);

    static constexpr const char* OwnFolderName = "kelvane-update-locks";
};
