#include "LockHolder.h"

#include <QFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace
{

constexpr long FallbackNameBuffer = 1024;

// The user name of uid, or the number when it has none.
QString userName(uid_t uid)
{
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    if (size <= 0)
        size = FallbackNameBuffer;
    std::vector<char> buffer(static_cast<std::size_t>(size));
    struct passwd entry {
    };
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr)
        return QString::fromLocal8Bit(found->pw_name);
    return QString::number(uid);
}

} // namespace

QString LockHolder::currentUser()
{
    return userName(::geteuid());
}

// /proc/PID belongs to the process's user: a pid that ended, or was taken by another user's
// process since, is not believed.
bool LockHolder::runsAs(qint64 pid, const QString& user)
{
    struct stat info {
    };
    const QByteArray path = "/proc/" + QByteArray::number(pid);
    return ::stat(path.constData(), &info) == 0 && userName(info.st_uid) == user;
}
