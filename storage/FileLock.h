// One lock file held by this process. The system holds the lock, not the file's content: it
// ends with the process however that ends, so a file left empty, spoilt or by a process that
// died locks nothing, and the next updater takes it over.
#pragma once

#include <QString>

class FileLock
{
public:
    enum class Outcome { Taken, Held, Failed };

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Held: holder gets the holding process's id (0 when it has not written it yet). Failed:
    // error gets the system's text.
    Outcome take(const QString& path, qint64& holder, QString& error);

private:
    // Of the holder that left the file, 0 when it tells none.
    static qint64 holderOf(const QString& path);
    static QByteArray ourContent();

    QString path_;
    // The descriptor, or on Windows the handle; -1 while nothing is held.
    qintptr handle_ = -1;
};
