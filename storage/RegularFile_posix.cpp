/*
 * Tells what kind of thing a path leads to and reads a bounded number of bytes from a regular
 * file. read() checks the path, opens it, checks the open descriptor and only then hands it to
 * readAll. kindOf names the kind for both checks.
 */
#include "RegularFile.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

QString kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return QString();
    if (S_ISDIR(mode))
        return RegularFile::tr("a folder");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return RegularFile::tr("a device");
    if (S_ISFIFO(mode))
        return RegularFile::tr("a named pipe (FIFO)");
    if (S_ISSOCK(mode))
        return RegularFile::tr("a socket");
    return RegularFile::tr("neither a file nor a folder");
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

bool readAll(int fd, qint64 maxBytes, QByteArray& bytes, int& code)
{
    bytes.resize(static_cast<qsizetype>(maxBytes));
    qint64 done = 0;
    // One read may bring less than asked for, so the loop goes on until the limit or the end of
    // the file; a call interrupted by a signal is made again.
    while (done < maxBytes) {
        const ssize_t got = ::read(fd, bytes.data() + done, static_cast<size_t>(maxBytes - done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            code = errno;
            return false;
        }
        if (got == 0)
            break;
        done += got;
    }
    // Cuts the buffer, made for maxBytes, to what came: a 10-byte file leaves 10 bytes.
    bytes.resize(static_cast<qsizetype>(done));
    return true;
}

} // namespace

QString RegularFile::otherKind(const QString& path)
{
    struct stat info {
    };
    // A missing path and one that cannot be looked at both count as nothing here; the open in read
    // then reports the cause.
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return QString();
    return kindOf(info.st_mode);
}

bool RegularFile::read(const QString& path, qint64 maxBytes, QByteArray& bytes, QString& error)
{
    if (const QString kind = otherKind(path); !kind.isEmpty()) {
        error = RegularFile::refusal(path, kind);
        return false;
    }
    // Without a writer a named pipe would hold open() for ever; it may have replaced the file
    // since the look above, so the open must not wait, and what was opened is looked at again.
    const int fd =
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = tr("cannot read %1: %2").arg(path, systemText(errno));
        return false;
    }
    struct stat info {
    };
    // Keeps the errno of a failed call, since close may change it. A wrong kind leaves ok true and
    // puts its refusal in error instead.
    int code = 0;
    bool ok = ::fstat(fd, &info) == 0;
    if (!ok)
        code = errno;
    else if (!S_ISREG(info.st_mode))
        error = RegularFile::refusal(path, kindOf(info.st_mode));
    else if (!readAll(fd, maxBytes, bytes, code))
        ok = false;
    ::close(fd);
    if (ok && error.isEmpty())
        return true;
    if (error.isEmpty())
        error = tr("cannot read %1: %2").arg(path, systemText(code));
    return false;
}
