#include "FileLock.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

FileLock::Outcome FileLock::take(const QString& path, qint64& holder, QString& error)
{
    // Shared for reading only: a second writer is refused while this handle is open, and the
    // system closes it when the process ends.
    HANDLE handle =
        ::CreateFileW(reinterpret_cast<const wchar_t*>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                      FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD code = ::GetLastError();
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_LOCK_VIOLATION) {
            holder = holderOf(path);
            return Outcome::Held;
        }
        error = qt_error_string(static_cast<int>(code));
        return Outcome::Failed;
    }
    const QByteArray content = ourContent();
    DWORD written = 0;
    if (!::SetEndOfFile(handle) ||
        !::WriteFile(handle, content.constData(), static_cast<DWORD>(content.size()), &written,
                     nullptr)) {
        error = qt_error_string(static_cast<int>(::GetLastError()));
        ::CloseHandle(handle);
        return Outcome::Failed;
    }
    handle_ = reinterpret_cast<qintptr>(handle);
    path_ = path;
    return Outcome::Taken;
}

FileLock::~FileLock()
{
    if (handle_ == -1)
        return;
    ::CloseHandle(reinterpret_cast<HANDLE>(handle_));
    ::DeleteFileW(reinterpret_cast<const wchar_t*>(path_.utf16()));
}
