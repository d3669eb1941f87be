#include "FileLock.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Another updater may remove the file it held between our open and our lock; a lock on that
// unlinked file would guard nothing. A few rounds settle it.
constexpr int Attempts = 5;
// Every user's updater must be able to open the file to take the lock over.
constexpr mode_t SharedMode = 0666;
// Never through a link, never waiting on something that is no file.
constexpr int OpenFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool sameFile(int fd, const QByteArray& path)
{
    struct stat opened {
    };
    struct stat named {
    };
    return ::fstat(fd, &opened) == 0 && ::lstat(path.constData(), &named) == 0 &&
           opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

// An existing file is opened without O_CREAT: in a sticky folder the kernel may refuse an
// O_CREAT open of another user's file (fs.protected_regular), which would block the take-over.
// A file made here is made exclusively; -1 with EEXIST when another made it meanwhile.
int openLock(const QByteArray& name)
{
    const int fd = ::open(name.constData(), OpenFlags);
    if (fd >= 0 || errno != ENOENT)
        return fd;
    return ::open(name.constData(), OpenFlags | O_CREAT | O_EXCL, SharedMode);
}

// Why what fd names is no lock file this process may write; empty when it is one. A hard link
// to another file or someone's file closed to others may be what a stranger planted.
QString unfit(int fd, const struct stat& info)
{
    if (!S_ISREG(info.st_mode))
        return FileLock::tr("it is not a regular file");
    if (info.st_nlink != 1)
        return FileLock::tr("it has more than one name (a hard link)");
    if (info.st_uid == ::geteuid()) {
        // The umask has taken some of the mode of a file made here.
        if ((info.st_mode & 0777) != SharedMode && ::fchmod(fd, SharedMode) != 0)
            return systemText(errno);
        return QString();
    }
    if ((info.st_mode & SharedMode) != SharedMode)
        return FileLock::tr("it belongs to another user and is not open to everyone");
    return QString();
}

bool writeRecord(int fd, const QByteArray& record)
{
    return ::ftruncate(fd, 0) == 0 &&
           ::pwrite(fd, record.constData(), static_cast<size_t>(record.size()), 0) == record.size();
}

QByteArray readHeld(int fd)
{
    QByteArray bytes(static_cast<qsizetype>(FileLock::MaxHeldBytes), '\0');
    const ssize_t got = ::pread(fd, bytes.data(), static_cast<size_t>(bytes.size()), 0);
    bytes.resize(got > 0 ? static_cast<qsizetype>(got) : 0);
    return bytes;
}

} // namespace

FileLock::Outcome FileLock::take(const QString& path, const QByteArray& record, QByteArray& held,
                                 QString& error)
{
    const QByteArray name = QFile::encodeName(path);
    for (int attempt = 0; attempt < Attempts; ++attempt) {
        const int fd = openLock(name);
        if (fd < 0 && errno == EEXIST)
            continue;
        if (fd < 0) {
            error = errno == ELOOP ? tr("it is a symbolic link") : systemText(errno);
            return Outcome::Failed;
        }
        struct stat info {
        };
        if (::fstat(fd, &info) != 0) {
            error = systemText(errno);
            ::close(fd);
            return Outcome::Failed;
        }
        // Removed by its holder since the open: the next round opens the one named now.
        if (info.st_nlink == 0) {
            ::close(fd);
            continue;
        }
        if (const QString problem = unfit(fd, info); !problem.isEmpty()) {
            ::close(fd);
            error = problem;
            return Outcome::Failed;
        }
        if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
            const int code = errno;
            if (code == EWOULDBLOCK)
                held = readHeld(fd);
            ::close(fd);
            if (code == EWOULDBLOCK)
                return Outcome::Held;
            error = systemText(code);
            return Outcome::Failed;
        }
        if (!sameFile(fd, name)) {
            ::close(fd);
            continue;
        }
        if (!writeRecord(fd, record)) {
            error = systemText(errno);
            ::close(fd);
            return Outcome::Failed;
        }
        handle_ = fd;
        path_ = path;
        return Outcome::Taken;
    }
    error = systemText(EAGAIN);
    return Outcome::Failed;
}

// Removed while still locked, so that whoever opened it meanwhile sees it is gone. Another
// user's file in a sticky folder cannot be removed: it is left empty, holding nothing.
FileLock::~FileLock()
{
    if (handle_ < 0)
        return;
    const int fd = static_cast<int>(handle_);
    if (::unlink(QFile::encodeName(path_).constData()) != 0 && ::ftruncate(fd, 0) != 0) {
        // Nothing more can be done: the lock ends with the close all the same.
    }
    ::close(fd);
}
