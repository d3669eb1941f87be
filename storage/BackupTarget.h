// Where a backup goes: written under a temporary name in the target's folder and renamed over
// the target only when complete. Only a regular file is ever replaced, and the new one keeps
// the old one's mode and, for root, its owner and group; a symbolic link keeps pointing where
// it pointed, and the file it names is replaced, unless another user planted it in a folder
// anyone may write to.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

class BackupTarget
{
    Q_DECLARE_TR_FUNCTIONS(BackupTarget)

public:
    // Whether write can put a file at path, checked as far as can be without writing it:
    // before anything is sent. Temporaries that a killed run left go here.
    static bool check(const QString& path, QString& error);
    static bool write(const QString& path, const QByteArray& bytes, QString& error);
};
