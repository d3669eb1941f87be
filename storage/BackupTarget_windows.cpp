#include "BackupTarget.h"

#include "RegularFile.h"

#include <QSaveFile>

bool BackupTarget::check(const QString& path, QString& error)
{
    if (const QString kind = RegularFile::otherKind(path); !kind.isEmpty()) {
        error = RegularFile::refusal(path, kind);
        return false;
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        error = tr("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    file.cancelWriting();
    return true;
}

bool BackupTarget::write(const QString& path, const QByteArray& bytes, QString& error)
{
    if (!check(path, error))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = tr("cannot write %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
