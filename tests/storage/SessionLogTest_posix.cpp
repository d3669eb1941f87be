// The log for support: where it is, what an entry holds, how it stays bounded, and that a
// folder it cannot write to costs only the entry.
#include "ProgramVersion.h"
#include "SessionLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

// Checks the support log on POSIX systems in a throwaway home folder, so that the user's own log
// stays out of it. QtTest runs init() before and cleanup() after each test function and each of
// its data rows: the first points HOME and XDG_STATE_HOME into a new temporary folder, the second
// puts the saved values back and deletes that folder. Each test therefore starts without a log.
// The tests write entries with SessionLog::append() or only format them with SessionLog::text(),
// then compare texts, paths, file sizes and permissions. A function ending in _data supplies the
// rows that its namesake fetches.
class SessionLogTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void folder_data();
    void folder();
    void entryHoldsWhatSupportNeeds();
    void textsOfEveryKind_data();
    void textsOfEveryKind();
    void rotatesAtTheBound();
    void longTextIsCut();
    void unwritableCostsOnlyTheEntry_data();
    void unwritableCostsOnlyTheEntry();

private:
    std::unique_ptr<QTemporaryDir> home;
    // The environment belongs to the whole process, so both values are kept here until cleanup()
    // puts them back.
    QByteArray savedHome;
    QByteArray savedState;
};

namespace
{

// A complete entry with fixed values, so that its text can be compared word for word; the tests
// change just the fields they are about.
SessionLog::Entry updateEntry()
{
    SessionLog::Entry entry;
    entry.work = SessionLog::Work::Update;
    entry.origin = SessionLog::Origin::CommandLine;
    // A fixed offset of 3600 s instead of the local zone gives the stamp 2026-12-19T04:01:02+01:00
    // on any machine.
    entry.started = QDateTime(QDate(2026, 12, 19), QTime(4, 1, 2), QTimeZone(3600));
    entry.inputPort = QStringLiteral("Kelvane+ (simulated):out");
    entry.outputPort = QStringLiteral("Kelvane+ (simulated)-01:in");
    entry.serial = QStringLiteral("612-939-467");
    entry.instrumentVersion = QStringLiteral("2.10");
    entry.mode = QStringLiteral("blocks in parts");
    entry.firmwareSent = QStringLiteral("2.40");
    entry.readBackVersion = QStringLiteral("2.40");
    // Logged in seconds with one decimal: 28547 ms becomes 28.5 s.
    entry.durationMs = 28547;
    entry.messagesSent = 5861;
    // In the order of the log line: 3 rejections, 2 resends after a silence, 2 time-outs, 1 late
    // reply dropped.
    entry.retries = {3, 2, 2, 1};
    entry.fences = 83;
    entry.shiftsFound = 1;
    entry.messagesSentAgain = 64;
    entry.finalText = QStringLiteral("transfer successful, 5 retries");
    return entry;
}

// Gives an empty string when the file cannot be opened, so a missing log shows up as a failed
// comparison in the caller.
QString fileText(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

} // namespace

void SessionLogTest::init()
{
    // Must be read before the qputenv calls below, or cleanup() would restore the temporary paths.
    savedHome = qgetenv("HOME");
    savedState = qgetenv("XDG_STATE_HOME");
    home = std::make_unique<QTemporaryDir>();
    QVERIFY(home->isValid());
    qputenv("HOME", home->path().toLocal8Bit());
    // This folder is named but not created: append() has to make it, and
    // unwritableCostsOnlyTheEntry() can put a file in its place.
    qputenv("XDG_STATE_HOME", (home->path() + QStringLiteral("/state")).toLocal8Bit());
}

void SessionLogTest::cleanup()
{
    qputenv("HOME", savedHome);
    qputenv("XDG_STATE_HOME", savedState);
    home.reset();
}

void SessionLogTest::folder_data()
{
    QTest::addColumn<QString>("state"); // XDG_STATE_HOME; "-": not set
    // The rows are built before init() has made the temporary home, so they hold paths relative to
    // it and folder() puts it in front.
    QTest::addColumn<QString>("expected");
    QTest::newRow("XDG_STATE_HOME") << "/state"
                                    << "/state/kelvane-update/kelvane-update.log";
    QTest::newRow("not set") << "-"
                             << "/.local/state/kelvane-update/kelvane-update.log";
    QTest::newRow("empty") << ""
                           << "/.local/state/kelvane-update/kelvane-update.log";
    // The XDG base directory rules: a relative path is to be ignored.
    QTest::newRow("relative") << "state"
                              << "/.local/state/kelvane-update/kelvane-update.log";
}

void SessionLogTest::folder()
{
    QFETCH(QString, state);
    QFETCH(QString, expected);
    // Only a value with a leading slash is placed under the temporary home. "state" and "" are set
    // just as they are, since being relative or empty is what those rows test.
    if (state == QLatin1String("-"))
        qunsetenv("XDG_STATE_HOME");
    else
        qputenv("XDG_STATE_HOME",
                (state.startsWith(QLatin1Char('/')) ? home->path() + state : state).toLocal8Bit());
    QCOMPARE(SessionLog::path(), home->path() + expected);
    QCOMPARE(SessionLog::previousPath(), home->path() + expected + QStringLiteral(".1"));
}

void SessionLogTest::entryHoldsWhatSupportNeeds()
{
    QVERIFY(SessionLog::append(updateEntry()));
    SessionLog::Entry failed = updateEntry();
    failed.work = SessionLog::Work::Restore;
    failed.origin = SessionLog::Origin::Window;
    failed.mode.clear();
    failed.firmwareSent.clear();
    failed.readBackVersion.clear();
    failed.file = QStringLiteral("/home/user/presets.syx");
    failed.finalText = QStringLiteral("Two lines:\nthe second.");
    QVERIFY(SessionLog::append(failed));

    const QString expectedUpdate =
        QStringLiteral(
            "2026-12-19T04:01:02+01:00  update from the command line\n"
            "  program: kelvane-update %1\n"
            "  ports: in \"Kelvane+ (simulated):out\", out \"Kelvane+ (simulated)-01:in\"\n"
            "  instrument: serial 612-939-467, firmware 2.10\n"
            "  mode: blocks in parts\n"
            "  firmware sent: 2.40\n"
            "  firmware read back: 2.40\n"
            "  duration: 28.5 s\n"
            "  messages sent: 5861\n"
            "  retries: 3 rejections, 2 resends after a silence, 2 time-outs, 1 late replies "
            "dropped\n"
            "  replies: 83 fences balanced, 1 shifts found, 64 messages sent again\n"
            "  result: transfer successful, 5 retries\n"
            "\n")
            .arg(QLatin1String(ProgramVersion));
    const QString text = fileText(SessionLog::path());
    // The file holds two entries by now, so only its start is compared; whatever follows that
    // length belongs to the second entry.
    QVERIFY2(text.startsWith(expectedUpdate), qPrintable(text));
    // Empty fields are left out; a text of several lines stays inside its entry.
    const QString second = text.mid(expectedUpdate.size());
    QVERIFY2(
        second.startsWith(QStringLiteral("2026-12-19T04:01:02+01:00  restore from the window\n")),
        qPrintable(second));
    QVERIFY(!second.contains(QLatin1String("mode:")));
    QVERIFY(!second.contains(QLatin1String("firmware sent:")));
    QVERIFY(!second.contains(QLatin1String("firmware read back:")));
    // Checks the order too: the file line stands directly before the instrument line.
    QVERIFY2(second.contains(QLatin1String("\n  file: /home/user/presets.syx\n  instrument: ")),
             qPrintable(second));
    // Labels are indented by two spaces and a continued line by four, so the second line of a text
    // cannot pass for a label or a new entry.
    QVERIFY2(second.endsWith(QStringLiteral("  result: Two lines:\n    the second.\n\n")),
             qPrintable(second));
    // The log names instruments: the folder is the user's alone.
    QCOMPARE(QFileInfo(QFileInfo(SessionLog::path()).path()).permissions() &
                 (QFileDevice::ReadGroup | QFileDevice::ReadOther | QFileDevice::WriteGroup |
                  QFileDevice::WriteOther),
             QFileDevice::Permissions());
}

void SessionLogTest::textsOfEveryKind_data()
{
    // The enums travel as int, which a QtTest column takes without registering a type, and are
    // cast back in the test.
    QTest::addColumn<int>("work");
    QTest::addColumn<int>("origin");
    QTest::addColumn<QString>("heading");
    QTest::newRow("update, window") << int(SessionLog::Work::Update)
                                    << int(SessionLog::Origin::Window) << "update from the window";
    QTest::newRow("backup, command line")
        << int(SessionLog::Work::Backup) << int(SessionLog::Origin::CommandLine)
        << "backup from the command line";
    QTest::newRow("restore, window")
        << int(SessionLog::Work::Restore) << int(SessionLog::Origin::Window)
        << "restore from the window";
    QTest::newRow("connect, window")
        << int(SessionLog::Work::Connect) << int(SessionLog::Origin::Window)
        << "connect from the window";
}

void SessionLogTest::textsOfEveryKind()
{
    QFETCH(int, work);
    QFETCH(int, origin);
    QFETCH(QString, heading);
    SessionLog::Entry entry;
    entry.work = static_cast<SessionLog::Work>(work);
    entry.origin = static_cast<SessionLog::Origin>(origin);
    // Without a start time the entry takes the time it is written.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    const QString text = SessionLog::text(entry);
    // Two spaces part the stamp from the heading, so the stamp is all that comes before the first
    // pair.
    const QString stamp = text.section(QStringLiteral("  "), 0, 0);
    const QDateTime when = QDateTime::fromString(stamp, Qt::ISODate);
    // The stamp has whole seconds: an entry made at 12:00:00.7 reads back as 12:00:00, earlier
    // than the clock reading taken before it. The second taken off `before` covers that, and the
    // upper limit leaves four seconds for a slow machine.
    QVERIFY2(when.isValid() && when >= before && when <= before.addSecs(5), qPrintable(stamp));
    QVERIFY2(text.section(QLatin1Char('\n'), 0, 0).endsWith(heading), qPrintable(text));
    QVERIFY(text.contains(QLatin1String("  retries: 0 rejections, 0 resends after a silence, 0 "
                                        "time-outs, 0 late replies dropped\n")));
    QVERIFY(!text.contains(QLatin1String("ports:")));
    // Work that never began has no figures.
    entry.ran = false;
    const QString unbegun = SessionLog::text(entry);
    for (const char* label : {"duration:", "messages sent:", "retries:"})
        QVERIFY2(!unbegun.contains(QLatin1String(label)), label);
}

// The current file never grows past the bound; the previous one keeps what came before, and the
// one before that goes. Entries of one size, numbered in their final text.
void SessionLogTest::rotatesAtTheBound()
{
    SessionLog::Entry entry = updateEntry();
    // The number in front takes 8 characters ('#', six digits, a space), so the final text has
    // exactly the longest length that is not cut.
    const QString filler(SessionLog::MaxFinalTextChars - 8, QLatin1Char('x'));
    const auto numbered = [&](int i) {
        return QStringLiteral("#%1 ").arg(i, 6, 10, QLatin1Char('0')) + filler;
    };
    entry.finalText = numbered(0);
    // Measured in UTF-8 bytes, because the bound is on the file's size and not on its characters.
    const qint64 entryBytes = SessionLog::text(entry).toUtf8().size();
    const int perFile = static_cast<int>(SessionLog::MaxBytes / entryBytes);
    // One entry more than three full files. With perFile = 4 these are entries 0 to 12: 0-3 and
    // 4-7 are rotated out and lost, 8-11 end in the previous file, and 12 starts the current one.
    for (int i = 0; i <= 3 * perFile; ++i) {
        entry.finalText = numbered(i);
        QVERIFY(SessionLog::append(entry));
        // Checked after each append, so that going over the bound for a single entry is noticed
        // too.
        QVERIFY(QFileInfo(SessionLog::path()).size() <= SessionLog::MaxBytes);
    }
    const QString current = fileText(SessionLog::path());
    const QString previous = fileText(SessionLog::previousPath());
    QCOMPARE(current.count(QStringLiteral("  update from")), 1);
    QVERIFY(current.contains(numbered(3 * perFile)));
    QCOMPARE(previous.count(QStringLiteral("  update from")), perFile);
    QVERIFY(previous.contains(numbered(2 * perFile)));
    QVERIFY(previous.contains(numbered(3 * perFile - 1)));
    QVERIFY(!previous.contains(numbered(2 * perFile - 1)));
    // Just the log and its ".1": rotation leaves no older generation behind.
    QCOMPARE(QDir(QFileInfo(SessionLog::path()).path()).entryList(QDir::Files).size(), 2);
}

// A final text longer than an entry may be is cut, and says so.
void SessionLogTest::longTextIsCut()
{
    SessionLog::Entry entry = updateEntry();
    entry.finalText = QString(3 * SessionLog::MaxFinalTextChars, QLatin1Char('y'));
    const QString text = SessionLog::text(entry);
    QVERIFY(text.endsWith(QString(SessionLog::MaxFinalTextChars, QLatin1Char('y')) +
                          QStringLiteral("…\n\n")));
    // The check of the ending would also pass with more of the text in front of it; this one
    // proves that the cut comes exactly at the limit.
    QVERIFY(!text.contains(QString(SessionLog::MaxFinalTextChars + 1, QLatin1Char('y'))));
}

void SessionLogTest::unwritableCostsOnlyTheEntry_data()
{
    // Relative to the temporary home, as the rows are built before it exists.
    QTest::addColumn<QString>("obstacle");
    // Root may write anywhere; a file where a folder has to be stops everyone.
    QTest::newRow("state folder is a file") << "state";
    QTest::newRow("log is a folder") << "state/kelvane-update/kelvane-update.log";
}

void SessionLogTest::unwritableCostsOnlyTheEntry()
{
    QFETCH(QString, obstacle);
    const QString blocked = home->path() + QLatin1Char('/') + obstacle;
    if (obstacle == QLatin1String("state")) {
        // Opening for writing creates the file, and the end of the block closes it. It then stands
        // where XDG_STATE_HOME points, so no folder can be made there.
        QFile file(blocked);
        QVERIFY(file.open(QIODevice::WriteOnly));
    } else {
        QVERIFY(QDir().mkpath(blocked));
    }
    // Twice, since a first failure must not leave anything behind that changes the outcome of the
    // next attempt.
    QVERIFY(!SessionLog::append(updateEntry()));
    QVERIFY(!SessionLog::append(updateEntry()));
}

// Runs under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(SessionLogTest)
#include "SessionLogTest_posix.moc"
