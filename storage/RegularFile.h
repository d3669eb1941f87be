// A file the program reads or replaces must be a regular file: a device, a named pipe or a
// socket would block, swallow or feed endless bytes, and a folder is no file at all.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

class RegularFile
{
    Q_DECLARE_TR_FUNCTIONS(RegularFile)

public:
    // What the thing at path is, when it exists and is not a regular file ("a named pipe
    // (FIFO)", ...); empty for a regular file and for nothing at all. Symbolic links followed.
    static QString otherKind(const QString& path);
    // The refusal of what otherKind named, for the path as the user gave it.
    static QString refusal(const QString& path, const QString& kind);
    // Reads at most maxBytes of a regular file. Anything else is refused without being opened
    // for long enough to block; error then says what it is.
    static bool read(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error);
};
