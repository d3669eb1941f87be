// Where the port locks live and when one is taken over, on Windows: in the user's local
// application data folder, held by the system's own sharing rules on the open file, so that a
// second holder is refused with the holder named, and a lock whose holder is gone, however it
// ended, is simply taken over.
#include "FileText.h"
#include "LockHolder.h"
#include "PortLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

// The program run with this argument is not the test but a holder for it: it takes the lock
// of the port named by the next argument, says so, and keeps it until it is killed.
const char* const HoldArgument = "--hold-lock";
constexpr int PatienceMs = 30000;

PortLock::Port port(const QString& identity)
{
    return {QStringLiteral("in"), QStringLiteral("Kelvane+"), identity};
}

// Apart from any real port's, and from another run's of this test.
QString testIdentity(const char* name)
{
    return QStringLiteral("test:%1:%2")
        .arg(QCoreApplication::applicationPid())
        .arg(QLatin1String(name));
}

QString lockPath(const PortLock::Port& locked)
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    return QDir(data).filePath(QStringLiteral("kelvane-update-locks/") +
                               PortLock::lockName(locked));
}

// In UTF-16: a narrow name would pass through the ANSI code page.
void setUserName(const QString& name)
{
    ::_wputenv_s(L"USERNAME", reinterpret_cast<const wchar_t*>(name.utf16()));
}

int holdUntilKilled(const char* identity)
{
    PortLock lock(SessionLog::Origin::CommandLine);
    if (!lock.acquire({port(QString::fromUtf8(identity))})) {
        std::fprintf(stderr, "%s\n", qPrintable(lock.refusal()));
        return 1;
    }
    std::puts("held");
    std::fflush(stdout);
    ::Sleep(INFINITE);
    return 0;
}

} // namespace

class PortLockTest : public QObject
{
    Q_OBJECT

private slots:
    void liveInTheLocalApplicationData();
    void secondHolderIsRefusedWithTheHolderNamed_data();
    void secondHolderIsRefusedWithTheHolderNamed();
    void lockOfAProcessThatWasKilledIsTakenOver();
    void leftoversHoldNothing_data();
    void leftoversHoldNothing();
};

// The folder is the one LOCALAPPDATA names; the file is there while held, with this process
// as its holder, and gone once released.
void PortLockTest::liveInTheLocalApplicationData()
{
    const QString local = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    QVERIFY(!local.isEmpty());
    const PortLock::Port locked = port(testIdentity("folder"));
    const QString path = lockPath(locked);
    QVERIFY2(path.startsWith(local + QLatin1Char('/'), Qt::CaseInsensitive), qPrintable(path));
    PortLock lock;
    QVERIFY2(lock.acquire({locked}), qPrintable(lock.refusal()));
    QVERIFY(QFile::exists(path));
    const QString described = LockHolder::parse(readText(path)).described();
    QVERIFY2(
        described.contains(
            QStringLiteral("the window of process %1 ").arg(QCoreApplication::applicationPid())),
        qPrintable(described));
    lock.release();
    QVERIFY(!QFile::exists(path));
}

void PortLockTest::secondHolderIsRefusedWithTheHolderNamed_data()
{
    QTest::addColumn<QString>("user");
    QTest::newRow("this user") << qEnvironmentVariable("USERNAME");
    // Windows' names may hold spaces and letters beyond ASCII.
    QTest::newRow("a name with a space and umlauts") << QStringLiteral("J\u00fcrgen Wei\u00df");
}

// The system refuses the file to a second writer while the first has it open: a second
// updater, in this process or another, is refused with the file and the holder named, and
// takes the lock once the first lets go.
void PortLockTest::secondHolderIsRefusedWithTheHolderNamed()
{
    QFETCH(QString, user);
    const QString saved = qEnvironmentVariable("USERNAME");
    setUserName(user);
    const PortLock::Port locked = port(testIdentity("second"));
    PortLock first(SessionLog::Origin::CommandLine);
    QVERIFY2(first.acquire({locked}), qPrintable(first.refusal()));
    PortLock second;
    QVERIFY(!second.acquire({locked}));
    setUserName(saved);
    const QString expected = QStringLiteral("the command line of process %1 (user %2)")
                                 .arg(QCoreApplication::applicationPid())
                                 .arg(user);
    QVERIFY2(second.refusal().contains(expected) &&
                 second.refusal().contains(QDir::toNativeSeparators(lockPath(locked))),
             qPrintable(second.refusal()));
    // Not even the file itself can be written meanwhile.
    QFile file(lockPath(locked));
    QVERIFY(!file.open(QIODevice::WriteOnly | QIODevice::Append));
    first.release();
    QVERIFY2(second.acquire({locked}), qPrintable(second.refusal()));
}

// A holder that is killed cannot remove its file, but the system closes what it held: the
// file stays with the dead holder's record, and the next updater takes the lock over.
void PortLockTest::lockOfAProcessThatWasKilledIsTakenOver()
{
    const QString identity = testIdentity("killed");
    const PortLock::Port locked = port(identity);
    QProcess holder;
    holder.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    holder.start(QCoreApplication::applicationFilePath(), {QLatin1String(HoldArgument), identity});
    QVERIFY(holder.waitForReadyRead(PatienceMs));
    QCOMPARE(holder.readLine().trimmed(), QByteArray("held"));

    PortLock lock;
    QVERIFY(!lock.acquire({locked}));
    const QString expected =
        QStringLiteral("the command line of process %1 ").arg(holder.processId());
    QVERIFY2(lock.refusal().contains(expected), qPrintable(lock.refusal()));

    holder.kill();
    QVERIFY(holder.waitForFinished(PatienceMs));
    QVERIFY(QFile::exists(lockPath(locked)));
    QVERIFY2(lock.acquire({locked}), qPrintable(lock.refusal()));
    QCOMPARE(LockHolder::parse(readText(lockPath(locked))).kind(), LockHolder::Kind::Window);
}

void PortLockTest::leftoversHoldNothing_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("garbage") << QByteArray("\x01\xFFnot a lock\n\n", 14);
    // The record says this very process holds it, but no one has the file open.
    QTest::newRow("a record with no holder")
        << LockHolder::ours(LockHolder::Kind::CommandLine).record();
}

// What the file says does not matter, only whether the system holds it.
void PortLockTest::leftoversHoldNothing()
{
    QFETCH(QByteArray, content);
    const PortLock::Port locked = port(testIdentity("leftover"));
    const QString path = lockPath(locked);
    QVERIFY(QDir().mkpath(QFileInfo(path).path()));
    {
        QFile planted(path);
        QVERIFY(planted.open(QIODevice::WriteOnly));
        QCOMPARE(planted.write(content), content.size());
    }
    PortLock lock;
    QVERIFY2(lock.acquire({locked}), qPrintable(lock.refusal()));
    QCOMPARE(LockHolder::parse(readText(path)).kind(), LockHolder::Kind::Window);
    lock.release();
    QVERIFY(!QFile::exists(path));
}

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc == 3 && std::strcmp(argv[1], HoldArgument) == 0)
        return holdUntilKilled(argv[2]);
    PortLockTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PortLockTest_windows.moc"
