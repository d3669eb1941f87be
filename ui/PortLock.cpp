#include "PortLock.h"

#include <QCryptographicHash>
#include <QDir>
#include <QStandardPaths>

namespace
{

const QString LockPrefix = QStringLiteral("kelvane-update-");
constexpr int NameHashChars = 16;

} // namespace

QString PortLock::lockPath(const Port& port)
{
    // Port names carry slashes, colons and anything else; the file is named by a hash.
    const QByteArray hash =
        QCryptographicHash::hash(port.name.toUtf8(), QCryptographicHash::Sha256).toHex();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(LockPrefix + port.kind + QLatin1Char('-') +
                                 QString::fromLatin1(hash.left(NameHashChars)) +
                                 QStringLiteral(".lock"));
}

bool PortLock::acquire(const std::vector<Port>& ports)
{
    release();
    for (const Port& port : ports) {
        auto lock = std::make_unique<QLockFile>(lockPath(port));
        // Held for as long as an update may take; only a dead holder makes it stale.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            locks_.push_back(std::move(lock));
            continue;
        }
        if (lock->error() == QLockFile::LockFailedError) {
            busyPort_ = port.name;
            release();
            return false;
        }
    }
    return true;
}

void PortLock::release()
{
    locks_.clear();
}

QString PortLock::refusal() const
{
    return tr("Another Kelvane+ Update is already using the MIDI port \"%1\".\n\n"
              "Finish the update there and close that window, or choose another port.")
        .arg(busyPort_);
}
