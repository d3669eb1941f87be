#include "PortLock.h"

#include "LockFolder.h"
#include "MidiPort.h"

#include <QCryptographicHash>
#include <QDir>

namespace
{

const QString LockPrefix = QStringLiteral("kelvane-update-");
constexpr int NameHashChars = 16;

QString text(const std::basic_string<WCHAR>& units)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(units.c_str()),
                              static_cast<qsizetype>(units.size()));
}

// A system that cannot tell more than the name is locked by the name.
PortLock::Port makePort(const QString& kind, const QString& name, const QString& identity)
{
    return {kind, name, identity.isEmpty() ? name : identity};
}

} // namespace

// Asked by number from the list the names were chosen from: a name query would look anew.
std::vector<PortLock::Port> PortLock::ports(MidiPort& port, int inputDevice,
                                            const QString& inputName, int outputDevice,
                                            const QString& outputName)
{
    return {makePort(QStringLiteral("in"), inputName, text(port.inputIdentity(inputDevice))),
            makePort(QStringLiteral("out"), outputName, text(port.outputIdentity(outputDevice)))};
}

QString PortLock::lockName(const Port& port)
{
    // Identities carry slashes, colons and anything else; the file is named by a hash.
    const QByteArray hash =
        QCryptographicHash::hash(port.identity.toUtf8(), QCryptographicHash::Sha256).toHex();
    return LockPrefix + port.kind + QLatin1Char('-') +
           QString::fromLatin1(hash.left(NameHashChars)) + QStringLiteral(".lock");
}

bool PortLock::acquire(const std::vector<Port>& ports)
{
    release();
    refusal_.clear();
    QString folder;
    QString error;
    if (!LockFolder::find(folder, error)) {
        refusal_ = error;
        return false;
    }
    for (const Port& port : ports) {
        const QString path = QDir::toNativeSeparators(QDir(folder).filePath(lockName(port)));
        auto lock = std::make_unique<FileLock>();
        qint64 holder = 0;
        const FileLock::Outcome outcome = lock->take(path, holder, error);
        if (outcome == FileLock::Outcome::Taken) {
            locks_.push_back(std::move(lock));
            continue;
        }
        release();
        if (outcome == FileLock::Outcome::Held)
            refusal_ =
                tr("Another Kelvane+ Update (%1) is already using the MIDI port "
                   "\"%2\"; it holds the lock file %3.\n\n"
                   "Finish the update there and close that window, or choose another "
                   "port.")
                    .arg(holder > 0 ? tr("process %1").arg(holder) : tr("a process just starting"),
                         port.name, path);
        else
            refusal_ = tr("The lock file %1 for the MIDI port \"%2\" cannot be made: %3. Check "
                          "that the folder is yours and not full.")
                           .arg(path, port.name, error);
        return false;
    }
    return true;
}

void PortLock::release()
{
    locks_.clear();
}
