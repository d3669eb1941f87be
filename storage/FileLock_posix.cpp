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
        handle_ = fd;
        path_ = path;
        return Outcome::Taken;
    }
    error = QString::fromLocal8Bit(std::strerror(EAGAIN));
    return Outcome::Failed;
}

// Removed while still locked, so that whoever opened it meanwhile sees it is gone.
FileLock::~FileLock()
{
    if (handle_ < 0)
        return;
    ::unlink(QFile::encodeName(path_).constData());
    ::close(static_cast<int>(handle_));
}
