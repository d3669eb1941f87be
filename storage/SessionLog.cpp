/*
 * Formats sessions and short notes as blocks of labelled text and appends them to a log file in
 * the user's state folder. text and noteText only build strings; append and note pass these to
 * appendText, which does the writing. It makes the folder, lets rotateFor move a full log aside
 * and then adds the block in a single write. At most one previous log is kept. Failures to make
 * the folder, open the log or write come back as false; a rotation that does not happen is not
 * reported.
 */
#include "SessionLog.h"

#include "ProgramVersion.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QStringList>

namespace
{

const QString FolderName = QStringLiteral("kelvane-update");
const QString FileName = QStringLiteral("kelvane-update.log");
const QString PreviousSuffix = QStringLiteral(".1");
const QString LockSuffix = QStringLiteral(".lock");
// Two updaters on two instruments may end at once.
constexpr int LockWaitMs = 500;
constexpr std::int64_t MsPerSecond = 1000;
constexpr std::int64_t MsPerTenth = 100;
const QString Indent = QStringLiteral("  ");

// Both tables are indexed by the enum values in text and noteText, so their order must follow
// SessionLog's enums.
const char* const WorkNames[] = {"update", "backup", "restore", "connect"};
const char* const OriginNames[] = {"the window", "the command line"};

QString folder()
{
    return SessionLog::stateFolder() + QLatin1Char('/') + FolderName;
}

void addLine(QStringList& lines, const char* label, const QString& value)
{
    // An unknown value leaves out its whole line, so callers can pass fields without checking
    // them.
    if (value.isEmpty())
        return;
    QString indented = value;
    // Further lines of a value get four spaces, two more than a label has, so they cannot be taken
    // for a new label or a new entry.
    indented.replace(QLatin1Char('\n'), QLatin1Char('\n') + Indent + Indent);
    lines << Indent + QLatin1String(label) + QStringLiteral(": ") + indented;
}

QString ports(const SessionLog::Entry& entry)
{
    // With just one port named, both are still shown, the other as empty quotes.
    if (entry.inputPort.isEmpty() && entry.outputPort.isEmpty())
        return QString();
    return QStringLiteral("in \"%1\", out \"%2\"").arg(entry.inputPort, entry.outputPort);
}

QString instrument(const SessionLog::Entry& entry)
{
    QStringList parts;
    if (!entry.serial.isEmpty())
        parts << QStringLiteral("serial %1").arg(entry.serial);
    if (!entry.instrumentVersion.isEmpty())
        parts << QStringLiteral("firmware %1").arg(entry.instrumentVersion);
    return parts.join(QStringLiteral(", "));
}

QString duration(std::int64_t ms)
{
    // Tenths are cut off, not rounded: 12,345 ms gives "12.3 s" and 1,999 ms gives "1.9 s".
    return QStringLiteral("%1.%2 s").arg(ms / MsPerSecond).arg((ms % MsPerSecond) / MsPerTenth);
}

QString retries(const SessionLog::Retries& retries)
{
    return QStringLiteral(
               "%1 rejections, %2 resends after a silence, %3 time-outs, %4 late replies "
               "dropped")
        .arg(retries.rejections)
        .arg(retries.resends)
        .arg(retries.timeouts)
        .arg(retries.lateRepliesDropped);
}

QString books(const SessionLog::Entry& entry)
{
    return QStringLiteral("%1 fences balanced, %2 shifts found, %3 messages sent again")
        .arg(entry.fences)
        .arg(entry.shiftsFound)
        .arg(entry.messagesSentAgain);
}

QString finalText(const QString& text)
{
    if (text.size() <= SessionLog::MaxFinalTextChars)
        return text;
    // The ellipsis comes on top of the limit, so a cut text is one character longer than
    // MaxFinalTextChars.
    return text.left(SessionLog::MaxFinalTextChars) + QStringLiteral("…");
}

QString timeText(const QDateTime& when)
{
    // Qt writes the UTC offset in ISO form only for a time that carries a fixed offset; a plain
    // local time would be logged without its zone.
    return when.toOffsetFromUtc(when.offsetFromUtc()).toString(Qt::ISODate);
}

bool overBound(std::int64_t entryBytes)
{
    const QFileInfo current(SessionLog::path());
    // A log that would end at exactly MaxBytes still fits. With no log yet there is nothing to
    // rotate, however large the entry.
    return current.exists() && current.size() + entryBytes > SessionLog::MaxBytes;
}

// The current file becomes the previous one when this entry would take it over the bound. Two
// programs may find that at once: under the lock, only the first rotates.
void rotateFor(std::int64_t entryBytes)
{
    if (!overBound(entryBytes))
        return;
    QLockFile lock(SessionLog::path() + LockSuffix);
    // The size is looked at again because another program may have rotated during the wait. If the
    // lock is not gained in time, the entry still goes into the current file, which then passes
    // the bound.
    if (!lock.tryLock(LockWaitMs) || !overBound(entryBytes))
        return;
    // QFile::rename does not overwrite, so the older log has to go first.
    QFile::remove(SessionLog::previousPath());
    QFile::rename(SessionLog::path(), SessionLog::previousPath());
}

} // namespace

QString SessionLog::path()
{
    return folder() + QLatin1Char('/') + FileName;
}

QString SessionLog::previousPath()
{
    return path() + PreviousSuffix;
}

QString SessionLog::text(const Entry& entry)
{
    const QDateTime when = entry.started.isValid() ? entry.started : QDateTime::currentDateTime();
    QStringList lines;
    lines << QStringLiteral("%1  %2 from %3")
                 .arg(timeText(when), QLatin1String(WorkNames[static_cast<int>(entry.work)]),
                      QLatin1String(OriginNames[static_cast<int>(entry.origin)]));
    addLine(lines, "program", QLatin1String(ProgramNameAndVersion));
    addLine(lines, "ports", ports(entry));
    addLine(lines, "file", entry.file);
    addLine(lines, "instrument", instrument(entry));
    addLine(lines, "mode", entry.mode);
    addLine(lines, "firmware sent", entry.firmwareSent);
    addLine(lines, "firmware read back", entry.readBackVersion);
    // Work that never ran has no counts worth showing; its zeros would read as results.
    if (entry.ran) {
        addLine(lines, "duration", duration(entry.durationMs));
        addLine(lines, "messages sent", QString::number(entry.messagesSent));
        addLine(lines, "retries", retries(entry.retries));
        addLine(lines, "replies", books(entry));
    }
    addLine(lines, "result", finalText(entry.finalText));
    // The empty line at the end separates this entry from the next one appended.
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
}

bool SessionLog::append(const Entry& entry)
{
    return appendText(text(entry));
}

bool SessionLog::note(Origin origin, const QString& remark)
{
    return appendText(noteText(origin, remark));
}

QString SessionLog::noteText(Origin origin, const QString& remark)
{
    QStringList lines;
    lines << QStringLiteral("%1  note from %2")
                 .arg(timeText(QDateTime::currentDateTime()),
                      QLatin1String(OriginNames[static_cast<int>(origin)]));
    addLine(lines, "program", QLatin1String(ProgramNameAndVersion));
    addLine(lines, "note", remark);
    return lines.join(QLatin1Char('\n')) + QStringLiteral("\n\n");
}

bool SessionLog::appendText(const QString& entryText)
{
    const QString dir = folder();
    // This has to come first: both the rotation's lock file and the log itself live in this
    // folder.
    if (!QDir().mkpath(dir))
        return false;
    // The log names instruments and ports: the user's own.
    QFile::setPermissions(dir,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    // The bound is in bytes, so the entry is measured after encoding: an "é" counts as two.
    const QByteArray bytes = entryText.toUtf8();
    // Rotation comes before the open; on POSIX systems a file already open would keep its handle
    // through the rename, and the entry would land in the previous log.
    rotateFor(bytes.size());
    QFile file(path());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Unbuffered))
        return false;
    // One write: entries of two programs that end at once do not interleave.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    return written;
}
