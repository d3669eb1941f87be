#include "FileLock.h"

#include <QCoreApplication>
#include <QFile>

#ifdef Q_OS_WIN
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace
{

// A holder's content: its process id and a line end.
constexpr qint64 HolderBytes = 32;

qint64 holderOf(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return 0;
    return file.read(HolderBytes).trimmed().toLongLong();
}

QByteArray ourContent()
{
    return QByteArray::number(QCoreApplication::applicationPid()) + '\n';
}

} // namespace

#ifndef Q_OS_WIN

namespace
{

// Another updater may remove the file it held between our open and our lock; a lock on that
// unlinked file would guard nothing. A few rounds settle it.
constexpr int Attempts = 5;

bool sameFile(int fd, const QByteArray& path)
{
    struct stat opened {
    };
    struct stat named {
    };
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

} // namespace

FileLock::Outcome FileLock::take(const QString& path, qint64& holder, QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            return Outcome::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            ::close(fd);
            if (code == EWOULDBLOCK) {
                holder = holderOf(path);
                return Outcome::Held;
            }
            error = QString::fromLocal8Bit(std::strerror(code));
            return Outcome::Failed;
        }
        if (!sameFile(fd, name)) {
            ::close(fd);
            continue;
        }
        const QByteArray content = ourContent();
        if (::ftruncate(fd, 0) != 0 ||
            ::write(fd, content.constData(), static_cast<size_t>(content.size())) !=
                content.size()) {
            error = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            return Outcome::Failed;
        }
        fd_ = fd;
        path_ = path;
        return Outcome::Taken;
    }
    error = QString::fromLocal8Bit(std::strerror(EAGAIN));
    return Outcome::Failed;
}

// Removed while still locked, so that whoever opened it meanwhile sees it is gone.
FileLock::~FileLock()
{
    if (fd_ < 0)
        return;
    ::unlink(QFile::encodeName(path_).constData());
    ::close(fd_);
}

#else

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
    handle_ = handle;
    path_ = path;
    return Outcome::Taken;
}

FileLock::~FileLock()
{
    if (handle_ == nullptr)
        return;
    ::CloseHandle(static_cast<HANDLE>(handle_));
    ::DeleteFileW(reinterpret_cast<const wchar_t*>(path_.utf16()));
}

#endif
