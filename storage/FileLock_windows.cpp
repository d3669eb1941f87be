/*
 * The lock is an open handle that lets others read the file but not write it, from take until the
 * destructor.
 */
#include "FileLock.h"

#include <QFile>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace
{

QByteArray readHeld(const QString& path)
{
    // QFile also shares writing, without which this open would fail beside the holder's write
    // handle.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(FileLock::MaxHeldBytes);
}

} // namespace

FileLock::Outcome FileLock::take(const QString& path, const QByteArray& record, QByteArray& held,
                                 QString& error)
{
    // Shared for reading only: a second writer is refused while this handle is open, and the
    // system closes it when the process ends.
    HANDLE handle =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
            held = readHeld(path);
            return Outcome::Held;
        }
        error = qt_error_string(static_cast<int>(code));
        return Outcome::Failed;
    }
    DWORD written = 0;
    // A fresh handle stands at offset 0, so this empties the file first: 4 bytes over an old 6
    // would leave 2 stale.
    if (!::SetEndOfFile(handle) ||
        !::WriteFile(handle, record.constData(), static_cast<DWORD>(record.size()), &written,
                     nullptr)) {
        error = qt_error_string(static_cast<int>(::GetLastError()));
        ::CloseHandle(handle);
        return Outcome::Failed;
    }
    handle_ = reinterpret_cast<qintptr>(handle);
    path_ = path;
    return Outcome::Taken;
}

// Closed before deleting, since the handle does not share deletion; a process that takes the file
// in between makes the delete fail and keeps its lock.
FileLock::~FileLock()
{
    if (handle_ == -1)
        return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    ::DeleteFileW(reinterpret_cast<const wchar_t*>(path_.utf16()));
}
