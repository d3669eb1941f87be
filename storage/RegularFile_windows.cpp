#include "RegularFile.h"

#include <QFile>
#include <QFileInfo>

QString RegularFile::otherKind(const QString& path)
{
    const QFileInfo info(path);
    if (!info.exists() || info.isFile())
        return QString();
    return info.isDir() ? tr("a folder") : tr("neither a file nor a folder");
}

bool RegularFile::read(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error)
{
    if (const QString kind = otherKind(path); !kind.isEmpty()) {
        error = RegularFile::refusal(path, kind);
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        error = tr("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    bytes = file.read(maxBytes);
    if (file.error() != QFileDevice::NoError) {
        error = tr("cannot read %1: %2").arg(path, file.errorString());
        return false;
    }
    return true;
}
