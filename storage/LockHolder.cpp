/*
 * Turns a holder's kind, process number and user into a four-line text and reads such a text back.
 * ours() and record() make the text that PortLock hands over when it takes a lock; when the lock
 * is already held, parse() turns what was found there into a holder for described(). A record that
 * fails a check gives the default holder, whose kind is Unknown, so callers need no separate error
 * path.
 */
#include "LockHolder.h"

#include <QList>

namespace
{

// The first line says the file is one of ours and which form the rest takes.
const QByteArray Magic = QByteArrayLiteral("kelvane-update lock 1");
const QByteArray KindKey = QByteArrayLiteral("kind");
const QByteArray PidKey = QByteArrayLiteral("pid");
const QByteArray UserKey = QByteArrayLiteral("user");
// Indexed by the value of Kind, so the order must be that of the enum.
const char* const KindWords[] = {"unknown", "window", "command-line"};
constexpr int KindCount = sizeof KindWords / sizeof KindWords[0];
// A user name as systems allow them, in UTF-8: Windows' may hold spaces and letters beyond
// ASCII. Short, no control characters, no separator of ours, no space at either end.
constexpr int MaxUserBytes = 64;

bool plainName(const QByteArray& name)
{
    if (name.isEmpty() || name.size() > MaxUserBytes || name.front() == ' ' || name.back() == ' ')
        return false;
    const QString text = QString::fromUtf8(name);
    // Bytes that are not valid UTF-8 decode to replacement characters, so they do not come back
    // the same.
    if (text.toUtf8() != name)
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char(':'))
            return false;
    }
    return true;
}

LockHolder::Kind kindOf(const QByteArray& word)
{
    for (int k = 1; k < KindCount; ++k) {
        if (word == KindWords[k])
            return static_cast<LockHolder::Kind>(k);
    }
    return LockHolder::Kind::Unknown;
}

} // namespace

LockHolder LockHolder::ours(Kind kind)
{
    LockHolder holder;
    holder.kind_ = kind;
    holder.pid_ = QCoreApplication::applicationPid();
    holder.user_ = currentUser();
    return holder;
}

QByteArray LockHolder::record() const
{
    return Magic + '\n' + KindKey + ": " + KindWords[static_cast<int>(kind_)] + '\n' + PidKey +
           ": " + QByteArray::number(pid_) + '\n' + UserKey + ": " + user_.toUtf8() + '\n';
}

LockHolder LockHolder::parse(const QByteArray& record)
{
    const QList<QByteArray> lines = record.left(MaxRecordBytes).split('\n');
    // A whole record splits into five parts, the last one empty after its final newline; four are
    // enough here.
    if (lines.size() < 4 || lines[0] != Magic)
        return {};
    QByteArray values[3];
    const QByteArray keys[3] = {KindKey, PidKey, UserKey};
    for (int i = 0; i < 3; ++i) {
        const QByteArray prefix = keys[i] + ": ";
        if (!lines[i + 1].startsWith(prefix))
            return {};
        values[i] = lines[i + 1].mid(prefix.size());
    }
    bool number = false;
    LockHolder holder;
    holder.kind_ = kindOf(values[0]);
    holder.pid_ = values[1].toLongLong(&number);
    holder.user_ = QString::fromUtf8(values[2]);
    // A pid that is no number or overflows leaves number false. runsAs comes last, so it is asked
    // only about a well-formed record.
    if (holder.kind_ == Kind::Unknown || !number || holder.pid_ <= 0 || !plainName(values[2]) ||
        !runsAs(holder.pid_, holder.user_))
        return {};
    return holder;
}

QString LockHolder::described() const
{
    switch (kind_) {
    case Kind::Window:
        return tr("the window of process %1 (user %2)").arg(pid_).arg(user_);
    case Kind::CommandLine:
        return tr("the command line of process %1 (user %2)").arg(pid_).arg(user_);
    case Kind::Unknown:
        break;
    }
    return tr("a process that does not say who it is (one just starting, or not ours)");
}
