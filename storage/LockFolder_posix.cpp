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

// Why folder is not one of this user's own; empty when it is. A folder we made ourselves may
// have its mode mended; XDG_RUNTIME_DIR is the login's, and only looked at.
QString problem(const QString& folder, bool mend)
{
    const int fd = ::open(QFile::encodeName(folder).constData(),
                          O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            return LockFolder::tr("%1 is not a folder but a link or a file").arg(folder);
        return QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    }
    struct stat info {
    };
    QString text;
    if (::fstat(fd, &info) != 0)
        text = QStringLiteral("%1: %2").arg(folder, QString::fromLocal8Bit(std::strerror(errno)));
    else if (info.st_uid != ::geteuid())
        text = LockFolder::tr("%1 belongs to another user").arg(folder);
    else if ((info.st_mode & 0777) != PrivateMode && !(mend && ::fchmod(fd, PrivateMode) == 0))
        text = LockFolder::tr("%1 has the mode %2 instead of 0700")
                   .arg(folder, QString::number(info.st_mode & 0777, 8).rightJustified(4, '0'));
    ::close(fd);
    return text;
}

} // namespace

bool LockFolder::find(QString& folder, QString& error)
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
