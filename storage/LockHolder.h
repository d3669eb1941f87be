// Who holds a port's lock, as the holder wrote it into the lock file: a window or a command line,
// its process number and its user. Read from a file anyone on the machine may write, so what is
// read is believed only when it is well formed and the process it names runs as the user it
// names.
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QString>

class LockHolder
{
    Q_DECLARE_TR_FUNCTIONS(LockHolder)

public:
    enum class Kind { Unknown, Window, CommandLine };

    // No record can be longer; more is not read.
    static constexpr qint64 MaxRecordBytes = 256;

    // This process, as the kind of program it is.
    static LockHolder ours(Kind kind);
    // What a lock file held; Unknown when it is empty, spoilt or names no such process.
    static LockHolder parse(const QByteArray& record);

    QByteArray record() const;
    // "the window of process 1234 (user alice)", for the refusal.
    QString described() const;
    Kind kind() const { return kind_; }

private:
    // Whether process pid runs as user (by name): the platform's view of its processes.
    static bool runsAs(qint64 pid, const QString& user);
    static QString currentUser();

    Kind kind_ = Kind::Unknown;
    qint64 pid_ = 0;
    QString user_;
};
