#include "BackupTarget.h"

#include "RegularFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Enough for any chain a user makes; a loop ends here too.
constexpr int MaxLinkHops = 40;
// The permission bits a replaced file keeps; set-id bits have no business on a preset file.
constexpr mode_t KeptModeBits = 0777;
// A new file gets what the user's umask leaves of this, as any program's new file does.
constexpr mode_t NewFileMode = 0666;

// The temporary's name: the target's, our marker and our process, so that the next run can
// tell a leftover of a run that was killed from a file of the user's or of a run under way.
QString temporaryName(const QString& target, qint64 pid)
{
    return target + QStringLiteral(".kelvane-") + QString::number(pid) + QStringLiteral(".tmp");
}

QString systemText(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

// The kernel's rule for links in a folder anyone may write to, kept whatever its setting
// (fs.protected_symlinks): such a link is followed only by its owner, or when the folder's
// owner made it. Another user may have planted it to point at a file of ours.
bool plantedLink(const QString& link)
{
    struct stat own {
    };
    struct stat folder {
    };
    if (::lstat(native(link).constData(), &own) != 0 ||
        ::stat(native(QFileInfo(link).absolutePath()).constData(), &folder) != 0)
        return false;
    const bool openToAll = (folder.st_mode & S_IWOTH) != 0 && (folder.st_mode & S_ISVTX) != 0;
    return openToAll && own.st_uid != ::geteuid() && own.st_uid != folder.st_uid;
}

// The file the path names in the end: symbolic links followed, even to a file not there yet.
bool resolve(const QString& path, QString& target, QString& error)
{
    target = path;
    for (int hop = 0; hop < MaxLinkHops; ++hop) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            return true;
        if (plantedLink(target)) {
            error = BackupTarget::tr("cannot write %1: %2 is a link of another user's in a folder "
                                     "anyone may write to, and may point anywhere. Give the "
                                     "path of the file itself.")
                        .arg(path, target);
            return false;
        }
        target = info.symLinkTarget();
    }
    error = BackupTarget::tr("cannot write %1: %2").arg(path, systemText(ELOOP));
    return false;
}

struct Existing {
    bool exists = false;
    struct stat info {
    };
};

bool inspect(const QString& path, const QString& target, Existing& existing, QString& error)
{
    if (::lstat(native(target).constData(), &existing.info) == 0) {
        existing.exists = true;
        if (S_ISREG(existing.info.st_mode))
            return true;
        error = RegularFile::refusal(path, RegularFile::otherKind(target));
        return false;
    }
    if (errno == ENOENT)
        return true;
    error = BackupTarget::tr("cannot write %1: %2").arg(path, systemText(errno));
    return false;
}

bool processGone(qint64 pid)
{
    return pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Our own leftovers only: the name, a regular file of ours, and a process that has ended.
void removeLeftovers(const QString& target)
{
    const QFileInfo info(target);
    const QRegularExpression pattern(QStringLiteral("^%1\\.kelvane-(\\d+)\\.tmp$")
                                         .arg(QRegularExpression::escape(info.fileName())));
    const QDir folder = info.absoluteDir();
    for (const QString& name : folder.entryList(QDir::Files | QDir::Hidden | QDir::System)) {
        const QRegularExpressionMatch match = pattern.match(name);
        if (!match.hasMatch() || !processGone(match.captured(1).toLongLong()))
            continue;
        const QByteArray path = native(folder.filePath(name));
        struct stat leftover {
        };
        if (::lstat(path.constData(), &leftover) == 0 && S_ISREG(leftover.st_mode) &&
            leftover.st_uid == ::geteuid())
            ::unlink(path.constData());
    }
}

// The temporary with the owner, group and mode the old file had; -1 with error when it cannot
// have them.
int openTemporary(const QString& path, const QString& temporary, const Existing& existing,
                  QString& error)
{
    const int fd = ::open(native(temporary).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, NewFileMode);
    if (fd < 0) {
        error = BackupTarget::tr("cannot write %1: %2").arg(path, systemText(errno));
        return -1;
    }
    if (!existing.exists)
        return fd;
    // Root's new file would be root's, and its owner could no longer restore from it. Anyone
    // else can only give it a group of their own, which is worth a try.
    const bool root = ::geteuid() == 0;
    const int owned = root ? ::fchown(fd, existing.info.st_uid, existing.info.st_gid)
                           : ::fchown(fd, static_cast<uid_t>(-1), existing.info.st_gid);
    const int ownerError = errno;
    if ((root && owned != 0) || ::fchmod(fd, existing.info.st_mode & KeptModeBits) != 0) {
        error = BackupTarget::tr("cannot give the new %1 the owner, group and mode of the old "
                                 "one: %2")
                    .arg(path, systemText(owned != 0 ? ownerError : errno));
        ::close(fd);
        ::unlink(native(temporary).constData());
        return -1;
    }
    return fd;
}

bool writeAll(int fd, const QByteArray& bytes, int& code)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t put =
            ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0) {
            code = errno;
            return false;
        }
        done += put;
    }
    if (::fsync(fd) != 0) {
        code = errno;
        return false;
    }
    return true;
}

struct Prepared {
    QString target;
    QString temporary;
    int fd = -1;
};

bool prepare(const QString& path, Prepared& prepared, QString& error)
{
    Existing existing;
    if (!resolve(path, prepared.target, error) || !inspect(path, prepared.target, existing, error))
        return false;
    removeLeftovers(prepared.target);
    prepared.temporary = temporaryName(prepared.target, ::getpid());
    prepared.fd = openTemporary(path, prepared.temporary, existing, error);
    return prepared.fd >= 0;
}

} // namespace

bool BackupTarget::check(const QString& path, QString& error)
{
    Prepared prepared;
    if (!prepare(path, prepared, error))
        return false;
    ::close(prepared.fd);
    ::unlink(native(prepared.temporary).constData());
    return true;
}

bool BackupTarget::write(const QString& path, const QByteArray& bytes, QString& error)
{
    Prepared prepared;
    if (!prepare(path, prepared, error))
        return false;
    int code = 0;
    bool written = writeAll(prepared.fd, bytes, code);
    if (::close(prepared.fd) != 0 && written) {
        code = errno;
        written = false;
    }
    if (written &&
        ::rename(native(prepared.temporary).constData(), native(prepared.target).constData()) == 0)
        return true;
    if (written)
        code = errno;
    ::unlink(native(prepared.temporary).constData());
    error = tr("cannot write %1: %2").arg(path, systemText(code));
    return false;
}
