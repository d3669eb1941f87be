#include "BackupTarget.h"

#include "RegularFile.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace
{

// Enough for any chain a user makes; a loop ends here too.
constexpr int MaxLinkHops = 40;
// WriteFile takes at most this much at once.
constexpr qsizetype MaxWriteBytes = qsizetype{1} << 30;

const wchar_t* wide(const QString& path)
{
    return reinterpret_cast<const wchar_t*>(path.utf16());
}

QString systemText(DWORD code)
{
    return qt_error_string(static_cast<int>(code));
}

// The temporary's name: the target's, our marker and our process, so that the next run can
// tell a leftover of a run that was killed from a file of the user's or of a run under way.
QString temporaryName(const QString& target, qint64 pid)
{
    return target + QStringLiteral(".kelvane-") + QString::number(pid) + QStringLiteral(".tmp");
}

// The file the path names in the end: symbolic links followed, even to a file not there yet.
// Shortcuts (.lnk) are files of their own.
QString resolve(const QString& path)
{
    QString target = path;
    for (int hop = 0; hop < MaxLinkHops && QFileInfo(target).isSymbolicLink(); ++hop)
        target = QFileInfo(target).symLinkTarget();
    return QDir::toNativeSeparators(target);
}

bool processGone(qint64 pid)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (process == nullptr)
        return ::GetLastError() == ERROR_INVALID_PARAMETER;
    const bool ended = ::WaitForSingleObject(process, 0) == WAIT_OBJECT_0;
    ::CloseHandle(process);
    return ended;
}

// Our own leftovers only: the name, a file, and a process that has ended.
void removeLeftovers(const QString& target)
{
    const QFileInfo info(target);
    const QRegularExpression pattern(QStringLiteral("^%1\\.kelvane-(\\d+)\\.tmp$")
                                         .arg(QRegularExpression::escape(info.fileName())),
                                     QRegularExpression::CaseInsensitiveOption);
    const QDir folder = info.absoluteDir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (match.hasMatch() && processGone(match.captured(1).toLongLong()))
            ::DeleteFileW(wide(QDir::toNativeSeparators(folder.filePath(name))));
    }
}

// A read-only file is one its owner has said must not change: it is not replaced.
bool inspect(const QString& path, const QString& target, QString& error)
{
    if (const QString kind = RegularFile::otherKind(target); !kind.isEmpty()) {
        error = RegularFile::refusal(path, kind);
        return false;
    }
    const DWORD attributes = ::GetFileAttributesW(wide(target));
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
        error = BackupTarget::tr("cannot write %1: %2").arg(path, systemText(ERROR_ACCESS_DENIED));
        return false;
    }
    return true;
}

HANDLE createTemporary(const QString& temporary)
{
    return ::CreateFileW(wide(temporary), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

bool writeAll(HANDLE file, const QByteArray& bytes, DWORD& code)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        DWORD put = 0;
        const DWORD chunk = static_cast<DWORD>(qMin(bytes.size() - done, MaxWriteBytes));
        if (!::WriteFile(file, bytes.constData() + done, chunk, &put, nullptr) || put == 0) {
            code = ::GetLastError();
            return false;
        }
        done += put;
    }
    if (!::FlushFileBuffers(file)) {
        code = ::GetLastError();
        return false;
    }
    return true;
}

// In one step: ReplaceFile keeps the old file's attributes and permissions, as an edited file
// keeps them; a new file is moved into place.
bool replace(const QString& temporary, const QString& target, DWORD& code)
{
    const bool exists = ::GetFileAttributesW(wide(target)) != INVALID_FILE_ATTRIBUTES;
    const bool replaced =
        exists ? ::ReplaceFileW(wide(target), wide(temporary), nullptr,
                                REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0
               : ::MoveFileExW(wide(temporary), wide(target), MOVEFILE_WRITE_THROUGH) != 0;
    if (!replaced)
        code = ::GetLastError();
    return replaced;
}

struct Prepared {
    QString target;
    QString temporary;
    HANDLE file = INVALID_HANDLE_VALUE;
};

bool prepare(const QString& path, Prepared& prepared, QString& error)
{
    prepared.target = resolve(path);
    if (!inspect(path, prepared.target, error))
        return false;
    removeLeftovers(prepared.target);
    prepared.temporary = temporaryName(prepared.target, ::GetCurrentProcessId());
    prepared.file = createTemporary(prepared.temporary);
    if (prepared.file != INVALID_HANDLE_VALUE)
        return true;
    error = BackupTarget::tr("cannot write %1: %2").arg(path, systemText(::GetLastError()));
    return false;
}

} // namespace

bool BackupTarget::check(const QString& path, QString& error)
{
    Prepared prepared;
    if (!prepare(path, prepared, error))
        return false;
    ::CloseHandle(prepared.file);
    ::DeleteFileW(wide(prepared.temporary));
    return true;
}

bool BackupTarget::write(const QString& path, const QByteArray& bytes, QString& error)
{
    Prepared prepared;
    if (!prepare(path, prepared, error))
        return false;
    DWORD code = ERROR_SUCCESS;
    bool written = writeAll(prepared.file, bytes, code);
    if (!::CloseHandle(prepared.file) && written) {
        code = ::GetLastError();
        written = false;
    }
    if (written && replace(prepared.temporary, prepared.target, code))
        return true;
    ::DeleteFileW(wide(prepared.temporary));
    error = tr("cannot write %1: %2").arg(path, systemText(code));
    return false;
}
