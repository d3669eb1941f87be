#include "LockFolder.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

constexpr mode_t PrivateMode = 0700;

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The folder itself, never a link to one: -1 with text saying why not.
int openFolder(const QString& folder, struct stat& info, QString& text)
{
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        text = errno == ELOOP || errno == ENOTDIR
                   ? LockFolder::tr("%1 is not a folder but a link or a file").arg(folder)
                   : QStringLiteral("%1: %2").arg(folder, systemText(errno));
        return -1;
    }
    if (::fstat(fd, &info) != 0) {
        text = QStringLiteral("%1: %2").arg(folder, systemText(errno));
        ::close(fd);
        return -1;
    }
    return fd;
}

// Why folder is not one of this user's own; empty when it is. A folder we made ourselves may
// have its mode mended; XDG_RUNTIME_DIR is the login's, and only looked at.
QString problem(const QString& folder, bool mend)
{
    struct stat info {
    };
    QString text;
    const int fd = openFolder(folder, info, text);
    if (fd < 0)
        return text;
    if (info.st_uid != ::geteuid())
        text = LockFolder::tr("%1 belongs to another user").arg(folder);
    else if ((info.st_mode & 0777) != PrivateMode && !(mend && ::fchmod(fd, PrivateMode) == 0))
        text = LockFolder::tr("%1 has the mode %2 instead of 0700")
                   .arg(folder, QString::number(info.st_mode & 0777, 8).rightJustified(4, '0'));
    ::close(fd);
    return text;
}

} // namespace

bool LockFolder::findOwn(QString& folder, QString& error)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    QString runtimeProblem = tr("XDG_RUNTIME_DIR is not set");
    if (!runtime.isEmpty()) {
        runtimeProblem = problem(runtime, false);
        if (runtimeProblem.isEmpty()) {
            folder = runtime;
            return true;
        }
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString own = QDir(cache).filePath(QLatin1String(OwnFolderName));
    QString ownProblem = tr("there is no cache folder (HOME is not set)");
    if (!cache.isEmpty() && QDir::isAbsolutePath(cache)) {
        QDir().mkpath(cache);
        ::mkdir(QFile::encodeName(own).constData(), PrivateMode);
        ownProblem = problem(own, true);
        if (ownProblem.isEmpty()) {
            folder = own;
            return true;
        }
    }
    error = tr("No folder of your own for the port locks: %1, and %2. Set XDG_RUNTIME_DIR to a "
               "folder that belongs to you with the mode 0700, or HOME to your home folder.")
                .arg(runtimeProblem, ownProblem);
    return false;
}

QString LockFolder::systemFolder()
{
    return QStringLiteral("/run/lock");
}

// For the support log, in English. A folder others may write to is fit only with the sticky
// bit, which keeps them from removing or renaming our locks; and only root or we may own it,
// since its owner may remove anything in it.
QString LockFolder::sharedProblem(const QString& folder)
{
    struct stat info {
    };
    QString text;
    const int fd = openFolder(folder, info, text);
    if (fd < 0)
        return text;
    ::close(fd);
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return QStringLiteral("%1 belongs to user %2, not to root").arg(folder).arg(info.st_uid);
    if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (info.st_mode & S_ISVTX) == 0)
        return QStringLiteral("%1 may be written by others but lacks the sticky bit").arg(folder);
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        return QStringLiteral("%1: %2").arg(folder, systemText(errno));
    return QString();
}
