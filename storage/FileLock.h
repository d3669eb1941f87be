// One lock file held by this process. The system holds the lock, not the file's content: it
// ends with the process however that ends, so a file left empty, spoilt or by a process that
// died locks nothing, and the next updater takes it over. The file may lie in a folder every
// user writes to: it is opened only as a regular file of one name, never through a link, and
// written only when it is ours or anyone could write it anyway.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

class FileLock
{
    Q_DECLARE_TR_FUNCTIONS(FileLock)

public:
    enum class Outcome { Taken, Held, Failed };

    // No more of a holder's record is read.
    static constexpr qint64 MaxHeldBytes = 256;

    FileLock() = default;
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Taken: record is now the file's content. Held: held gets what the holder wrote (empty
    // when it has not written yet). Failed: error says why.
    Outcome take(const QString& path, const QByteArray& record, QByteArray& held, QString& error);

private:
    QString path_;
    // The descriptor, or on Windows the handle; -1 while nothing is held.
    qintptr handle_ = -1;
};
