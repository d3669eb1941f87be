#include "PortLock.h"

#include "LockHolder.h"
#include "MidiPort.h"

#include <QCryptographicHash>
#include <QDir>

namespace
{

const QString LockPrefix = QStringLiteral("kelvane-update-");
// Before a port's shown name where the system tells nothing more (Wine's WinMM answers the
// interface query with an invalid handle). No system's identity starts so, so a name never meets
// another port's identity; one instrument always shows the same name to every process, so two
// updaters on it still exclude each other, and two instruments of one name only wait for each
// other.
const QString ByNamePrefix = QStringLiteral("name:");
constexpr int NameHashChars = 16;

QString text(const std::basic_string<WCHAR>& units)
{
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(units.c_str()),
                              static_cast<qsizetype>(units.size()));
}

// A system that cannot tell more than the name is locked by the name.
PortLock::Port makePort(const QString& kind, const QString& name, const QString& identity)
{
    return {kind, name, identity.isEmpty() ? ByNamePrefix + name : identity};
}

LockHolder::Kind holderKind(SessionLog::Origin origin)
{
    return origin == SessionLog::Origin::Window ? LockHolder::Kind::Window
                                                : LockHolder::Kind::CommandLine;
}

// What the user can do about the holder, by its kind.
QString whatToDo(LockHolder::Kind kind)
{
    switch (kind) {
    case LockHolder::Kind::Window:
        return PortLock::tr("Finish the work there and close that window, or choose another port.");
    case LockHolder::Kind::CommandLine:
        return PortLock::tr("Let that command finish, or choose another port.");
    case LockHolder::Kind::Unknown:
        break;
    }
    return PortLock::tr("Wait a moment and try again, or choose another port.");
}

} // namespace

PortLock::PortLock(SessionLog::Origin origin, QString shared)
    : origin_(origin), shared_(std::move(shared))
{
}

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

bool PortLock::folder(QString& path)
{
    LockFolder::Choice choice;
    QString error;
    if (!LockFolder::find(shared_, choice, error)) {
        refusal_ = error;
        return false;
    }
    // Said once for this lock's life, a run's: the locks of other users and environments are
    // not seen.
    if (!choice.notShared.isEmpty() && !fallbackNoted_) {
        fallbackNoted_ = true;
        SessionLog::note(origin_,
                         QStringLiteral("the port locks are kept in %1, where only this user's "
                                        "updaters in this environment see them: %2")
                             .arg(choice.folder, choice.notShared));
    }
    path = choice.folder;
    return true;
}

bool PortLock::acquire(const std::vector<Port>& ports)
{
    release();
    refusal_.clear();
    QString lockFolder;
    if (!folder(lockFolder))
        return false;
    const QByteArray record = LockHolder::ours(holderKind(origin_)).record();
    for (const Port& port : ports) {
        const QString path = QDir::toNativeSeparators(QDir(lockFolder).filePath(lockName(port)));
        auto lock = std::make_unique<FileLock>();
        QByteArray held;
        QString error;
        const FileLock::Outcome outcome = lock->take(path, record, held, error);
        if (outcome == FileLock::Outcome::Taken) {
            locks_.push_back(std::move(lock));
            continue;
        }
        release();
        if (outcome == FileLock::Outcome::Held) {
            const LockHolder holder = LockHolder::parse(held);
            refusal_ = tr("Another Kelvane+ Update is already using the MIDI port \"%1\": %2 "
                          "holds the lock file %3.\n\n%4")
                           .arg(port.name, holder.described(), path, whatToDo(holder.kind()));
        } else {
            refusal_ = tr("The lock file %1 for the MIDI port \"%2\" cannot be used: %3. If no "
                          "updater is running, remove that file (that may need an "
                          "administrator) and try again.")
                           .arg(path, port.name, error);
        }
        return false;
    }
    return true;
}

void PortLock::release()
{
    locks_.clear();
}
