#include "FileLock.h"

#include <QCoreApplication>
#include <QFile>

namespace
{

// A holder's content: its process id and a line end.
constexpr qint64 HolderBytes = 32;

} // namespace

qint64 FileLock::holderOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.read(HolderBytes).trimmed().toLongLong();
}

QByteArray FileLock::ourContent()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n';
}
