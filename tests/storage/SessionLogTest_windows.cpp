// The log for support on Windows: in the user's local application data folder, the one
// LOCALAPPDATA names; entries are added to it, and a log that cannot be written costs only the
// entry. The user's own log, if any, is put aside for the test and back after it.
#include "FileText.h"
#include "SessionLog.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimeZone>
#include <QtTest>

namespace
{

const QString AsideSuffix = QStringLiteral(".before-test");

SessionLog::Entry entry(const QString& finalText)
{
    SessionLog::Entry made;
    made.work = SessionLog::Work::Backup;
    made.origin = SessionLog::Origin::CommandLine;
    made.file = QStringLiteral("C:\\Users\\someone\\presets.syx");
    made.started = QDateTime(QDate(2027, 1, 4), QTime(15, 30), QTimeZone(3600));
    made.finalText = finalText;
    return made;
}

} // namespace

class SessionLogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void isInTheLocalApplicationData();
    void entriesAreAdded();
    void unwritableCostsOnlyTheEntry();
};

void SessionLogTest::init()
{
    for (const QString& path : {SessionLog::path(), SessionLog::previousPath()}) {
        if (QFile::exists(path))
            QVERIFY(QFile::rename(path, path + AsideSuffix));
    }
}

void SessionLogTest::cleanup()
{
    for (const QString& path : {SessionLog::path(), SessionLog::previousPath()}) {
        QFile::remove(path);
        QDir().rmdir(path);
        if (QFile::exists(path + AsideSuffix))
            QVERIFY(QFile::rename(path + AsideSuffix, path));
    }
}

void SessionLogTest::isInTheLocalApplicationData()
{
    const QString local = QDir::fromNativeSeparators(qEnvironmentVariable("LOCALAPPDATA"));
    QVERIFY(!local.isEmpty());
    QCOMPARE(SessionLog::path().toLower(),
             (local + QStringLiteral("/kelvane-update/kelvane-update.log")).toLower());
    QCOMPARE(SessionLog::previousPath(), SessionLog::path() + QStringLiteral(".1"));
}

// Each entry goes after the last, whole.
void SessionLogTest::entriesAreAdded()
{
    QVERIFY(SessionLog::append(entry(QStringLiteral("the first"))));
    QVERIFY(SessionLog::append(entry(QStringLiteral("the second"))));
    QCOMPARE(QString::fromUtf8(readText(SessionLog::path())),
             SessionLog::text(entry(QStringLiteral("the first"))) +
                 SessionLog::text(entry(QStringLiteral("the second"))));
}

void SessionLogTest::unwritableCostsOnlyTheEntry()
{
    QVERIFY(QDir().mkpath(SessionLog::path()));
    QVERIFY(!SessionLog::append(entry(QStringLiteral("lost"))));
    QVERIFY(QFileInfo(SessionLog::path()).isDir());
}

QTEST_GUILESS_MAIN(SessionLogTest)
#include "SessionLogTest_windows.moc"
