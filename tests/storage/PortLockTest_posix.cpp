// Where the port locks live and when one is taken over, on the real filesystem: the shared
// folder when it is fit, otherwise only a folder of the user's own, never the current folder; a
// lock that holds nothing is taken over, what strangers plant in the shared folder is never
// written through, and a refusal names the lock file and its holder as it is.
#include "FakeWinmm.h"
#include "LockFolder.h"
#include "LockHolder.h"
#include "MidiPort.h"
#include "PortLock.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

namespace
{

QStringList warnings;

void recordWarning(QtMsgType, const QMessageLogContext&, const QString& text)
{
    warnings << text;
}

QByteArray native(const QString& path)
{
    return QFile::encodeName(path);
}

PortLock::Port port(const char* identity)
{
    return {QStringLiteral("in"), QStringLiteral("Kelvane+"), QString::fromLatin1(identity)};
}

// A user no account on the test machine has.
constexpr uid_t Stranger = 4242;

mode_t modeOf(const QString& path)
{
    struct stat info {
    };
    return ::lstat(native(path).constData(), &info) == 0 ? info.st_mode : 0;
}

QByteArray fileContent(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// One lock in the user's own folders, as where the system offers no shared one.
struct PrivateLock : PortLock {
    PrivateLock() : PortLock(SessionLog::Origin::Window, QString()) {}
};

} // namespace

class PortLockTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void usesAPrivateRuntimeFolder();
    void otherRuntimeFoldersFallBackToOurOwn_data();
    void otherRuntimeFoldersFallBackToOurOwn();
    void noFolderOfOurOwnRefuses();
    void ownFolderIsJudgedStrictly_data();
    void ownFolderIsJudgedStrictly();
    void takesOverLocksThatHoldNothing_data();
    void takesOverLocksThatHoldNothing();
    void portsAreLockedByTheirFullIdentity();
    void refusedUpdaterHoldsNothing();
    void sharedFolderServesEveryUser_data();
    void sharedFolderServesEveryUser();
    void unfitSharedFolderFallsBackAndSaysSoOnce_data();
    void unfitSharedFolderFallsBackAndSaysSoOnce();
    void plantedFilesAreNeverWrittenThrough_data();
    void plantedFilesAreNeverWrittenThrough();
    void holderRecordsAreBelievedOnlyWhenTrue_data();
    void holderRecordsAreBelievedOnlyWhenTrue();
    void portsWithAnIdentityAreLockedByIt();
    void portsTheSystemCannotIdentifyAreLockedByTheirName();
    void neverTwoHoldersWhileLocksComeAndGo();

private:
    QString makeFolder(const QString& name, mode_t mode);
    QString sharedPath(const char* identity) const;
    std::unique_ptr<QTemporaryDir> dir;
    QString runtime;
    QString cache;
    QString shared;
    QString state;
    QString previousFolder;
    QtMessageHandler previousHandler = nullptr;
};

QString PortLockTest::sharedPath(const char* identity) const
{
    return QDir(shared).filePath(PortLock::lockName(port(identity)));
}

QString PortLockTest::makeFolder(const QString& name, mode_t mode)
{
    QString path = dir->filePath(name);
    if (!QDir().mkpath(path) || ::chmod(native(path).constData(), mode) != 0)
        return QString();
    return path;
}

// Every case starts from the current folder of a writable temporary, where nothing may appear.
void PortLockTest::init()
{
    dir = std::make_unique<QTemporaryDir>();
    QVERIFY(dir->isValid());
    runtime = makeFolder(QStringLiteral("runtime"), 0700);
    cache = makeFolder(QStringLiteral("cache"), 0755);
    // As the machine's lock folder is: anyone writes, the sticky bit keeps others' files.
    shared = makeFolder(QStringLiteral("shared"), 01777);
    state = makeFolder(QStringLiteral("state"), 0700);
    QVERIFY(!runtime.isEmpty() && !cache.isEmpty() && !shared.isEmpty() && !state.isEmpty());
    qputenv("XDG_STATE_HOME", native(state));
    QVERIFY(QDir().mkpath(dir->filePath(QStringLiteral("current"))));
    previousFolder = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir->filePath(QStringLiteral("current"))));
    qputenv("XDG_RUNTIME_DIR", native(runtime));
    qputenv("XDG_CACHE_HOME", native(cache));
    warnings.clear();
    previousHandler = qInstallMessageHandler(recordWarning);
}

void PortLockTest::cleanup()
{
    qInstallMessageHandler(previousHandler);
    QVERIFY(QDir(dir->filePath(QStringLiteral("current")))
                .isEmpty(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot));
    QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    QDir::setCurrent(previousFolder);
    dir.reset();
}

// Held while held, refused to a second holder with the file and the process named, gone after.
void PortLockTest::usesAPrivateRuntimeFolder()
{
    PrivateLock first;
    QVERIFY2(first.acquire({port("JACK:kelvane:out")}), qPrintable(first.refusal()));
    const QString path = QDir(runtime).filePath(PortLock::lockName(port("JACK:kelvane:out")));
    QVERIFY(QFile::exists(path));
    PrivateLock second;
    QVERIFY(!second.acquire({port("JACK:kelvane:out")}));
    QVERIFY2(second.refusal().contains(path) &&
                 second.refusal().contains(QStringLiteral("process %1").arg(::getpid())) &&
                 second.refusal().contains(QStringLiteral("\"Kelvane+\"")),
             qPrintable(second.refusal()));
    first.release();
    QVERIFY(!QFile::exists(path));
    QVERIFY2(second.acquire({port("JACK:kelvane:out")}), qPrintable(second.refusal()));
}

void PortLockTest::otherRuntimeFoldersFallBackToOurOwn_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("unset") << "unset";
    QTest::newRow("open to others") << "mode";
    QTest::newRow("a link to ours") << "link";
    QTest::newRow("another user's") << "owner";
    QTest::newRow("missing") << "missing";
}

// The fallback is a folder we make in the cache folder, 0700, and Qt is never asked for its own.
void PortLockTest::otherRuntimeFoldersFallBackToOurOwn()
{
    QFETCH(QString, kind);
    if (kind == QLatin1String("unset")) {
        qunsetenv("XDG_RUNTIME_DIR");
    } else if (kind == QLatin1String("mode")) {
        QVERIFY(::chmod(native(runtime).constData(), 0755) == 0);
    } else if (kind == QLatin1String("link")) {
        const QString link = dir->filePath(QStringLiteral("runtime-link"));
        QVERIFY(QFile::link(runtime, link));
        qputenv("XDG_RUNTIME_DIR", native(link));
    } else if (kind == QLatin1String("owner")) {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root: runs only as root");
        QVERIFY(::chown(native(runtime).constData(), 4242, 4242) == 0);
    } else {
        qputenv("XDG_RUNTIME_DIR", native(dir->filePath(QStringLiteral("not-there"))));
    }
    PrivateLock lock;
    QVERIFY2(lock.acquire({port("ALSA:Kelvane+ MIDI 1 20:0")}), qPrintable(lock.refusal()));
    const QString own = QDir(cache).filePath(QStringLiteral("kelvane-update-locks"));
    struct stat info {
    };
    QVERIFY(::lstat(native(own).constData(), &info) == 0);
    QVERIFY(S_ISDIR(info.st_mode));
    QCOMPARE(info.st_mode & 0777, static_cast<mode_t>(0700));
    QCOMPARE(QDir(own).entryList(QDir::Files).size(), 1);
    QVERIFY(QDir(runtime).isEmpty());
}

void PortLockTest::noFolderOfOurOwnRefuses()
{
    qunsetenv("XDG_RUNTIME_DIR");
    // Where ours should be, something else stands: a link to a folder anyone may write to.
    QVERIFY(QFile::link(dir->filePath(QStringLiteral("current")),
                        QDir(cache).filePath(QStringLiteral("kelvane-update-locks"))));
    PrivateLock lock;
    QVERIFY(!lock.acquire({port("JACK:kelvane:out")}));
    QVERIFY2(lock.refusal().contains(QStringLiteral("XDG_RUNTIME_DIR is not set")) &&
                 lock.refusal().contains(QStringLiteral("kelvane-update-locks is not a folder")) &&
                 lock.refusal().contains(QStringLiteral("Set XDG_RUNTIME_DIR")),
             qPrintable(lock.refusal()));
}

void PortLockTest::ownFolderIsJudgedStrictly_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("refusal");
    QTest::newRow("ours, open to others: mended") << "mode" << QString();
    QTest::newRow("another user's") << "owner"
                                    << "kelvane-update-locks belongs to another user";
    QTest::newRow("a file") << "file"
                            << "kelvane-update-locks is not a folder";
}

// The folder we make ourselves, found already there: made private again when it is ours,
// refused when it is not, and never used as it was.
void PortLockTest::ownFolderIsJudgedStrictly()
{
    QFETCH(QString, kind);
    QFETCH(QString, refusal);
    qunsetenv("XDG_RUNTIME_DIR");
    const QString own = QDir(cache).filePath(QStringLiteral("kelvane-update-locks"));
    if (kind == QLatin1String("file")) {
        QVERIFY(QFile(own).open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkdir(own));
        QVERIFY(::chmod(native(own).constData(), 0777) == 0);
    }
    if (kind == QLatin1String("owner")) {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root: runs only as root");
        QVERIFY(::chown(native(own).constData(), Stranger, Stranger) == 0);
    }
    PrivateLock lock;
    const bool taken = lock.acquire({port("JACK:kelvane:out")});
    if (refusal.isEmpty()) {
        QVERIFY2(taken, qPrintable(lock.refusal()));
        QCOMPARE(modeOf(own) & 07777, static_cast<mode_t>(0700));
        return;
    }
    QVERIFY(!taken);
    QVERIFY2(lock.refusal().contains(refusal), qPrintable(lock.refusal()));
    if (kind == QLatin1String("owner"))
        QCOMPARE(modeOf(own) & 07777, static_cast<mode_t>(0777));
}

void PortLockTest::takesOverLocksThatHoldNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x01\xFFnot a lock\n\n", 14);
    QTest::newRow("a process that ended") << QByteArray("999999999\nkelvane-update\nhost\n");
}

void PortLockTest::takesOverLocksThatHoldNothing()
{
    QFETCH(QByteArray, content);
    const QString path = QDir(runtime).filePath(PortLock::lockName(port("JACK:kelvane:in")));
    {
        QFile planted(path);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        planted.write(content);
    }
    PrivateLock lock;
    QVERIFY2(lock.acquire({port("JACK:kelvane:in")}), qPrintable(lock.refusal()));
    const LockHolder holder = LockHolder::parse(fileContent(path));
    QCOMPARE(holder.kind(), LockHolder::Kind::Window);
    QVERIFY2(holder.described().contains(QStringLiteral("process %1 ").arg(::getpid())),
             qPrintable(holder.described()));
}

// Two instruments whose names agree in the 31 characters a list shows: each has its own lock,
// and taking both ports together fails as a whole when one is held.
void PortLockTest::portsAreLockedByTheirFullIdentity()
{
    const PortLock::Port one = port("JACK:Kelvane+ USB MIDI Interface Port:serial-0001");
    const PortLock::Port two = port("JACK:Kelvane+ USB MIDI Interface Port:serial-0002");
    QVERIFY(PortLock::lockName(one) != PortLock::lockName(two));
    PrivateLock first;
    PrivateLock second;
    QVERIFY2(first.acquire({one}), qPrintable(first.refusal()));
    QVERIFY2(second.acquire({two}), qPrintable(second.refusal()));
    second.release();
    QVERIFY(!second.acquire({two, one}));
    QVERIFY2(second.acquire({two}), qPrintable(second.refusal()));
}

// The second updater gets its input port, then finds its output port taken: it must let the
// input go again, or a third updater would be refused a port nobody uses.
void PortLockTest::refusedUpdaterHoldsNothing()
{
    const PortLock::Port inA{QStringLiteral("in"), QStringLiteral("Synth A"),
                             QStringLiteral("ALSA:Synth A 20:0")};
    const PortLock::Port outA{QStringLiteral("out"), QStringLiteral("Synth A"),
                              QStringLiteral("ALSA:Synth A 20:0")};
    const PortLock::Port outB{QStringLiteral("out"), QStringLiteral("Synth B"),
                              QStringLiteral("ALSA:Synth B 24:0")};
    PrivateLock first;
    QVERIFY(first.acquire({outB}));

    PrivateLock second;
    QVERIFY(!second.acquire({inA, outB}));
    QVERIFY(second.refusal().contains(QLatin1String("\"Synth B\"")));

    PrivateLock third;
    QVERIFY(third.acquire({inA, outA}));
    PrivateLock fourth;
    QVERIFY(!fourth.acquire({outB}));

    // Once the others let go, the second updater has both.
    first.release();
    third.release();
    QVERIFY(second.acquire({inA, outB}));
}

void PortLockTest::sharedFolderServesEveryUser_data()
{
    QTest::addColumn<int>("holderOrigin");
    QTest::addColumn<QString>("named");
    QTest::addColumn<QString>("advice");
    QTest::newRow("a window") << int(SessionLog::Origin::Window)
                              << "the window of process %1 (user "
                              << "close that window";
    QTest::newRow("a command line")
        << int(SessionLog::Origin::CommandLine) << "the command line of process %1 (user "
        << "Let that command finish";
}

// The lock is in the shared folder, open to every user's updater whatever the umask, and the
// refusal names the holder as it is; the private folders stay empty.
void PortLockTest::sharedFolderServesEveryUser()
{
    QFETCH(int, holderOrigin);
    QFETCH(QString, named);
    QFETCH(QString, advice);
    const mode_t umask = ::umask(077);
    PortLock first(static_cast<SessionLog::Origin>(holderOrigin), shared);
    const bool taken = first.acquire({port("JACK:default:kelvane:out")});
    ::umask(umask);
    QVERIFY2(taken, qPrintable(first.refusal()));
    const QString path = sharedPath("JACK:default:kelvane:out");
    struct stat info {
    };
    QVERIFY(::lstat(native(path).constData(), &info) == 0);
    QCOMPARE(info.st_mode & 07777, static_cast<mode_t>(0666));

    PortLock second(SessionLog::Origin::CommandLine, shared);
    QVERIFY(!second.acquire({port("JACK:default:kelvane:out")}));
    QVERIFY2(second.refusal().contains(named.arg(::getpid())) &&
                 second.refusal().contains(advice) && second.refusal().contains(path),
             qPrintable(second.refusal()));
    // The same names on another server are another instrument.
    QVERIFY2(second.acquire({port("JACK:other:kelvane:out")}), qPrintable(second.refusal()));
    first.release();
    QVERIFY(!QFile::exists(path));
    QVERIFY(QDir(runtime).isEmpty());
    QVERIFY(QDir(state).isEmpty());
}

void PortLockTest::unfitSharedFolderFallsBackAndSaysSoOnce_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("why");
    QTest::newRow("without the sticky bit") << "mode"
                                            << "lacks the sticky bit";
    QTest::newRow("another user's") << "owner"
                                    << "belongs to user 4242";
    QTest::newRow("a link to a fit one") << "link"
                                         << "is not a folder but a link";
    QTest::newRow("missing") << "missing"
                             << "No such file";
}

void PortLockTest::unfitSharedFolderFallsBackAndSaysSoOnce()
{
    QFETCH(QString, kind);
    QFETCH(QString, why);
    QString folder = shared;
    if (kind == QLatin1String("mode")) {
        QVERIFY(::chmod(native(shared).constData(), 0777) == 0);
    } else if (kind == QLatin1String("owner")) {
        if (::geteuid() != 0)
            QSKIP("giving a folder to another user needs root: runs only as root");
        QVERIFY(::chown(native(shared).constData(), Stranger, Stranger) == 0);
    } else if (kind == QLatin1String("link")) {
        folder = dir->filePath(QStringLiteral("shared-link"));
        QVERIFY(QFile::link(shared, folder));
    } else {
        folder = dir->filePath(QStringLiteral("not-there"));
    }
    PortLock lock(SessionLog::Origin::Window, folder);
    for (int round = 0; round < 2; ++round) {
        QVERIFY2(lock.acquire({port("ALSA:Kelvane+ MIDI 1 20:0")}), qPrintable(lock.refusal()));
        QCOMPARE(QDir(runtime).entryList(QDir::Files).size(), 1);
        lock.release();
    }
    QVERIFY(QDir(shared).isEmpty());
    const QString log = QString::fromUtf8(fileContent(SessionLog::path()));
    QCOMPARE(log.count(QStringLiteral("note from the window")), 1);
    QVERIFY2(log.contains(QStringLiteral("the port locks are kept in %1").arg(runtime)) &&
                 log.contains(folder) && log.contains(why),
             qPrintable(log));
}

void PortLockTest::plantedFilesAreNeverWrittenThrough_data()
{
    QTest::addColumn<QString>("planted");
    QTest::addColumn<QString>("why");
    QTest::newRow("a symbolic link") << "symlink"
                                     << "it is a symbolic link";
    QTest::newRow("a hard link") << "hardlink"
                                 << "more than one name";
    QTest::newRow("a named pipe") << "fifo"
                                  << "not a regular file";
    QTest::newRow("a stranger's file closed to others") << "closed"
                                                        << "belongs to another user";
}

// What another user may leave at a lock's name in the shared folder: the lock is refused with
// the file named and why, and nothing it points to is touched. A named pipe must not hold the
// open (the test would hang there).
void PortLockTest::plantedFilesAreNeverWrittenThrough()
{
    QFETCH(QString, planted);
    QFETCH(QString, why);
    const QByteArray precious("a file of root's\n");
    const QString target = dir->filePath(QStringLiteral("precious"));
    {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(precious);
    }
    const QString path = sharedPath("JACK:default:kelvane:in");
    const QByteArray name = native(path);
    if (planted == QLatin1String("symlink")) {
        QVERIFY(::symlink(native(target).constData(), name.constData()) == 0);
    } else if (planted == QLatin1String("hardlink")) {
        QVERIFY(::link(native(target).constData(), name.constData()) == 0);
    } else if (planted == QLatin1String("fifo")) {
        QVERIFY(::mkfifo(name.constData(), 0666) == 0);
    } else {
        if (::geteuid() != 0)
            QSKIP("a file of another user's needs root: runs only as root");
        QVERIFY(QFile::copy(target, path));
        QVERIFY(::chown(name.constData(), Stranger, Stranger) == 0);
        QVERIFY(::chmod(name.constData(), 0644) == 0);
    }
    PortLock lock(SessionLog::Origin::Window, shared);
    QVERIFY(!lock.acquire({port("JACK:default:kelvane:in")}));
    QVERIFY2(lock.refusal().contains(path) && lock.refusal().contains(why),
             qPrintable(lock.refusal()));
    QCOMPARE(fileContent(target), precious);
    if (planted == QLatin1String("closed"))
        QCOMPARE(fileContent(path), precious);
}

void PortLockTest::holderRecordsAreBelievedOnlyWhenTrue_data()
{
    const QByteArray pid = QByteArray::number(::getpid());
    const QByteArray user = LockHolder::parse(LockHolder::ours(LockHolder::Kind::Window).record())
                                .described()
                                .section(QStringLiteral("(user "), 1)
                                .chopped(1)
                                .toUtf8();
    const QByteArray head("kelvane-update lock 1\n");
    QTest::addColumn<QByteArray>("record");
    QTest::addColumn<QString>("named");
    QTest::newRow("ours, true") << head + "kind: command-line\npid: " + pid + "\nuser: " + user +
                                       "\n"
                                << QStringLiteral("the command line of process %1").arg(::getpid());
    const QString unknown = QStringLiteral("does not say who it is");
    QTest::newRow("empty") << QByteArray() << unknown;
    QTest::newRow("garbage") << QByteArray("\x01\xFF\n\n\n\n\x7F", 7) << unknown;
    QTest::newRow("an old lock's pid alone") << pid + "\n" << unknown;
    QTest::newRow("a process that ended")
        << head + "kind: window\npid: 999999999\nuser: " + user + "\n"
        << unknown;
    QTest::newRow("a running process under another name")
        << head + "kind: window\npid: " + pid + "\nuser: mallory\n"
        << unknown;
    QTest::newRow("no number") << head + "kind: window\npid: 12ab\nuser: " + user + "\n" << unknown;
    QTest::newRow("a negative number")
        << head + "kind: window\npid: -" + pid + "\nuser: " + user + "\n"
        << unknown;
    QTest::newRow("an unknown kind")
        << head + "kind: daemon\npid: " + pid + "\nuser: " + user + "\n"
        << unknown;
    QTest::newRow("a control character in the user")
        << head + "kind: window\npid: " + pid + "\nuser: " + user + "\x1b[2J\n"
        << unknown;
    QTest::newRow("endless") << head + QByteArray(1 << 20, 'x') << unknown;
}

// A holder that wrote a record, true or spoilt: the refusal names it only when what the record
// says can be seen to hold.
void PortLockTest::holderRecordsAreBelievedOnlyWhenTrue()
{
    QFETCH(QByteArray, record);
    QFETCH(QString, named);
    const QString path = sharedPath("JACK:default:kelvane:in");
    const int fd = ::open(native(path).constData(), O_RDWR | O_CREAT | O_EXCL, 0666);
    QVERIFY(fd >= 0);
    const bool planted =
        ::fchmod(fd, 0666) == 0 && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::write(fd, record.constData(), static_cast<size_t>(record.size())) == record.size();
    PortLock lock(SessionLog::Origin::Window, shared);
    const bool taken = lock.acquire({port("JACK:default:kelvane:in")});
    ::close(fd);
    QVERIFY(planted);
    QVERIFY(!taken);
    QVERIFY2(lock.refusal().contains(named), qPrintable(lock.refusal()));
    QVERIFY2(!lock.refusal().contains(QLatin1String("mallory")) &&
                 !lock.refusal().contains(QLatin1String("999999999")),
             qPrintable(lock.refusal()));
    QFile::remove(path);
}

// What the fake WinMM gives as a port's identity names the lock; a lock of the bare name is
// another's.
void PortLockTest::portsWithAnIdentityAreLockedByIt()
{
    fakewinmm::reset();
    fakewinmm::setInputDevices({u"Kelvane+ In"});
    fakewinmm::setOutputDevices({u"Kelvane+ Out"});
    MidiPort midi;
    const std::vector<PortLock::Port> ports =
        PortLock::ports(midi, 0, QStringLiteral("Kelvane+ In"), 0, QStringLiteral("Kelvane+ Out"));
    QCOMPARE(ports.size(), std::size_t{2});
    PrivateLock byName;
    QVERIFY(byName.acquire(
        {{QStringLiteral("in"), QStringLiteral("Kelvane+ In"), QStringLiteral("Kelvane+ In")},
         {QStringLiteral("out"), QStringLiteral("Kelvane+ Out"), QStringLiteral("Kelvane+ Out")}}));
    PrivateLock byIdentity;
    QVERIFY2(byIdentity.acquire(ports), qPrintable(byIdentity.refusal()));
    // Without an identity, the name is all there is.
    fakewinmm::setInputDevices({});
    const std::vector<PortLock::Port> nameless =
        PortLock::ports(midi, 0, QStringLiteral("Kelvane+ In"), 0, QStringLiteral("Kelvane+ Out"));
    QCOMPARE(nameless[0].name, QStringLiteral("Kelvane+ In"));
    QVERIFY(nameless[0].identity != nameless[0].name);
    fakewinmm::reset();
}

// Wine's WinMM answers the interface query with an invalid handle: the lock is then the shown
// name's. Two updaters on one instrument still exclude each other, and the name never takes the
// lock of a port the system does identify, even one whose identity is that very text.
void PortLockTest::portsTheSystemCannotIdentifyAreLockedByTheirName()
{
    fakewinmm::reset();
    fakewinmm::setInputDevices({u"Kelvane+ In"});
    fakewinmm::setOutputDevices({u"Kelvane+ Out"});
    fakewinmm::setInterfaceQueryResult(MMSYSERR_INVALHANDLE);
    MidiPort midi;
    const QString inName = QStringLiteral("Kelvane+ In");
    const std::vector<PortLock::Port> ports =
        PortLock::ports(midi, 0, inName, 0, QStringLiteral("Kelvane+ Out"));
    QCOMPARE(ports.size(), std::size_t{2});
    QCOMPARE(ports[0].name, inName);
    QVERIFY(!ports[0].identity.isEmpty() && ports[0].identity.contains(inName));
    QVERIFY(ports[0].identity != ports[1].identity);

    PrivateLock first;
    QVERIFY2(first.acquire(ports), qPrintable(first.refusal()));
    PrivateLock second;
    QVERIFY(!second.acquire(PortLock::ports(midi, 0, inName, 0, QStringLiteral("Kelvane+ Out"))));
    QVERIFY2(second.refusal().contains(inName), qPrintable(second.refusal()));

    PrivateLock identifiedAsTheName;
    QVERIFY2(identifiedAsTheName.acquire({{QStringLiteral("in"), QStringLiteral("Other"), inName}}),
             qPrintable(identifiedAsTheName.refusal()));
    first.release();
    QVERIFY2(second.acquire(ports), qPrintable(second.refusal()));
    fakewinmm::reset();
}

// Locks taken and let go as fast as they go, by several holders at once: a lock let go (its
// file removed) while another was between opening and locking it must not leave that one
// holding a file nobody else sees.
void PortLockTest::neverTwoHoldersWhileLocksComeAndGo()
{
    constexpr int Holders = 8;
    constexpr int Rounds = 5000;
    std::atomic<int> taken{0};
    std::atomic<int> alsoTaken{0};
    std::vector<std::thread> threads;
    for (int h = 0; h < Holders; ++h) {
        threads.emplace_back([&] {
            PortLock lock(SessionLog::Origin::CommandLine, shared);
            PortLock another(SessionLog::Origin::CommandLine, shared);
            for (int round = 0; round < Rounds; ++round) {
                if (!lock.acquire({port("JACK:default:kelvane:in")}))
                    continue;
                ++taken;
                // Held here, so nobody else can have it.
                if (another.acquire({port("JACK:default:kelvane:in")}))
                    ++alsoTaken;
                another.release();
                lock.release();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(alsoTaken.load(), 0);
    QVERIFY(taken.load() > 0);
}

QTEST_GUILESS_MAIN(PortLockTest)
#include "PortLockTest_posix.moc"
