// Where the port locks live and when one is taken over, on the real filesystem: only a folder
// of the user's own, never the current folder; a lock that holds nothing is taken over, and a
// refusal names the lock file and its holder.
#include "PortLock.h"
#include "LockFolder.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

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
    void takesOverLocksThatHoldNothing_data();
    void takesOverLocksThatHoldNothing();
    void portsAreLockedByTheirFullIdentity();
    void refusedUpdaterHoldsNothing();

private:
    QString makeFolder(const QString& name, mode_t mode);
    std::unique_ptr<QTemporaryDir> dir;
    QString runtime;
    QString cache;
    QString previousFolder;
    QtMessageHandler previousHandler = nullptr;
};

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
    QVERIFY(!runtime.isEmpty() && !cache.isEmpty());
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
    PortLock first;
    QVERIFY2(first.acquire({port("JACK:kelvane:out")}), qPrintable(first.refusal()));
    const QString path = QDir(runtime).filePath(PortLock::lockName(port("JACK:kelvane:out")));
    QVERIFY(QFile::exists(path));
    PortLock second;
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
    PortLock lock;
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
    PortLock lock;
    QVERIFY(!lock.acquire({port("JACK:kelvane:out")}));
    QVERIFY2(lock.refusal().contains(QStringLiteral("XDG_RUNTIME_DIR is not set")) &&
                 lock.refusal().contains(QStringLiteral("kelvane-update-locks is not a folder")) &&
                 lock.refusal().contains(QStringLiteral("Set XDG_RUNTIME_DIR")),
             qPrintable(lock.refusal()));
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
    PortLock lock;
    QVERIFY2(lock.acquire({port("JACK:kelvane:in")}), qPrintable(lock.refusal()));
    QFile held(path);
    QVERIFY(held.open(QIODevice::ReadOnly));
    QCOMPARE(held.readAll().trimmed().toLongLong(), static_cast<qint64>(::getpid()));
}

// Two instruments whose names agree in the 31 characters a list shows: each has its own lock,
// and taking both ports together fails as a whole when one is held.
void PortLockTest::portsAreLockedByTheirFullIdentity()
{
    const PortLock::Port one = port("JACK:Kelvane+ USB MIDI Interface Port:serial-0001");
    const PortLock::Port two = port("JACK:Kelvane+ USB MIDI Interface Port:serial-0002");
    QVERIFY(PortLock::lockName(one) != PortLock::lockName(two));
    PortLock first;
    PortLock second;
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
    PortLock first;
    QVERIFY(first.acquire({outB}));

    PortLock second;
    QVERIFY(!second.acquire({inA, outB}));
    QVERIFY(second.refusal().contains(QLatin1String("\"Synth B\"")));

    PortLock third;
    QVERIFY(third.acquire({inA, outA}));
    PortLock fourth;
    QVERIFY(!fourth.acquire({outB}));

    // Once the others let go, the second updater has both.
    first.release();
    third.release();
    QVERIFY(second.acquire({inA, outB}));
}

QTEST_GUILESS_MAIN(PortLockTest)
#include "PortLockTest.moc"
