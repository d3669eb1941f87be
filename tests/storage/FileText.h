// Small whole files, as the storage tests plant them and read them back.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

inline bool writeText(const QString& path, const QByteArray& text)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size();
}

// Empty when the file cannot be read.
inline QByteArray readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
