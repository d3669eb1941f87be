// SIGINT, SIGTERM and SIGHUP during a piece of work, sent to a real process: one line, the exit
// code of the signal, the ports closed first, and a second signal ends a program that hangs.
#include "InterruptGuard.h"

#include <QProcess>
#include <QTranslator>
#include <QtTest>

#include <csignal>

// The wording of the stop line is compared in full by calling InterruptGuard::text directly, with
// no signal raised. The signals themselves go to a separate probe process, so that the test runner
// survives them, and the two sides keep in step through lines on the probe's standard output.
// Whether signal actions are put back is checked in the test's own process, where sigaction can
// read what is installed. The last test compares the texts with and without the German translator
// installed.
class InterruptGuardTest : public QObject
{
    Q_OBJECT

private slots:
    void lines_data();
    void lines();
    void signalToAProcess_data();
    void signalToAProcess();
    void secondSignalEndsAHungProgram();
    void formerActionsComeBack();
    void germanForEveryLine();
};

namespace
{

// Generous: these bound a hang, they measure nothing.
constexpr int PatienceMs = 30000;

using W = InterruptGuard::Work;

} // namespace

void InterruptGuardTest::lines_data()
{
    QTest::addColumn<int>("signal");
    // The work travels as a plain int, and lines() casts it back to the enumeration.
    QTest::addColumn<int>("work");
    QTest::addColumn<QString>("line");
    // lines() passes the progress {512, 2048} for every row. The update reports it as a share, 512
    // / 2048 = 25%, while the rows about presets name both counts.
    QTest::newRow("update, SIGINT")
        << SIGINT << int(W::Update)
        << "Stopped by SIGINT after 25% of the firmware was sent. The Kelvane+ now holds "
           "unfinished firmware: leave it connected and run kelvane-update --update again "
           "before you use it.";
    QTest::newRow("restore, SIGTERM")
        << SIGTERM << int(W::Restore)
        << "Stopped by SIGTERM after 512 of the 2048 presets were restored. The Kelvane+ now "
           "holds unfinished presets, some from presets.syx and some as they were: run "
           "kelvane-update --restore-presets presets.syx again to finish.";
    QTest::newRow("backup, SIGHUP")
        << SIGHUP << int(W::Backup)
        << "Stopped by SIGHUP after 512 of the 2048 presets were read. presets.syx was not "
           "written; the presets on the Kelvane+ are unchanged. Run the backup again.";
    QTest::newRow("dry run, SIGINT")
        << SIGINT << int(W::Compare)
        << "Stopped by SIGINT after 512 of the 2048 presets were compared with presets.syx; "
           "nothing was written to the Kelvane+.";
    // The file name and the progress are passed here too, but neither may show up in the line.
    QTest::newRow("before the work")
        << SIGINT << int(W::None)
        << "Stopped by SIGINT before any work began; nothing was changed on the Kelvane+.";
}

void InterruptGuardTest::lines()
{
    QFETCH(int, signal);
    QFETCH(int, work);
    QFETCH(QString, line);
    QCOMPARE(InterruptGuard::text(signal, static_cast<W>(work), QStringLiteral("presets.syx"),
                                  {512, 2048}),
             line);
}

void InterruptGuardTest::signalToAProcess_data()
{
    QTest::addColumn<int>("signal");
    QTest::addColumn<QString>("work");
    QTest::addColumn<int>("exitCode");
    // Only the beginning is compared, because the probe passes a file name of its own; lines()
    // covers the full wording.
    QTest::addColumn<QString>("begins");
    // The exit codes follow the shell's convention of 128 plus the signal number: SIGINT 128 + 2 =
    // 130, SIGTERM 128 + 15 = 143, SIGHUP 128 + 1 = 129.
    QTest::newRow("SIGINT, update") << SIGINT << "update" << 130 << "Stopped by SIGINT after 25% ";
    QTest::newRow("SIGTERM, restore") << SIGTERM << "restore" << 143
                                      << "Stopped by SIGTERM after 512 of the 2048 presets were "
                                         "restored";
    QTest::newRow("SIGHUP, backup")
        << SIGHUP << "backup" << 129 << "Stopped by SIGHUP after 512 of the 2048 presets were read";
    QTest::newRow("SIGINT, before the work")
        << SIGINT << "none" << 130 << "Stopped by SIGINT before";
}

void InterruptGuardTest::signalToAProcess()
{
    QFETCH(int, signal);
    QFETCH(QString, work);
    QFETCH(int, exitCode);
    QFETCH(QString, begins);
    QProcess probe;
    probe.start(QStringLiteral(KELVANE_INTERRUPT_PROBE), {work, QStringLiteral("end")});
    QVERIFY(probe.waitForStarted(PatienceMs));
    // The probe prints "ready" once its guard exists and its handler is connected. A signal sent
    // earlier could meet the default action and kill the probe without a line.
    QVERIFY(probe.waitForReadyRead(PatienceMs));
    QCOMPARE(probe.readLine(), QByteArray("ready\n"));
    QCOMPARE(::kill(static_cast<pid_t>(probe.processId()), signal), 0);
    QVERIFY(probe.waitForFinished(PatienceMs));
    // The probe must leave through its own exit; death by the signal would be a CrashExit, and the
    // exit code would then mean nothing.
    QCOMPARE(probe.exitStatus(), QProcess::NormalExit);
    QCOMPARE(probe.exitCode(), exitCode);
    // The ports close before the line; the line is one and alone on standard error.
    QCOMPARE(probe.readAllStandardOutput(), QByteArray("ports closed\n"));
    const QString errors = QString::fromLocal8Bit(probe.readAllStandardError());
    QVERIFY2(errors.startsWith(begins), qPrintable(errors));
    QCOMPARE(errors.count(QLatin1Char('\n')), 1);
    QVERIFY(errors.endsWith(QLatin1Char('\n')));
}

// Ports that never close keep the work from ending: a second Ctrl-C must still end it.
void InterruptGuardTest::secondSignalEndsAHungProgram()
{
    QProcess probe;
    probe.start(QStringLiteral(KELVANE_INTERRUPT_PROBE),
                {QStringLiteral("update"), QStringLiteral("hang")});
    QVERIFY(probe.waitForStarted(PatienceMs));
    QVERIFY(probe.waitForReadyRead(PatienceMs));
    QCOMPARE(probe.readLine(), QByteArray("ready\n"));
    const auto pid = static_cast<pid_t>(probe.processId());
    QCOMPARE(::kill(pid, SIGINT), 0);
    // The line may already be buffered or may arrive in pieces, so the buffer is looked at before
    // each wait.
    while (!probe.canReadLine())
        QVERIFY(probe.waitForReadyRead(PatienceMs));
    // This line proves that the first SIGINT has been handled. Sent any sooner, the second could
    // merge with a first one still pending, since ordinary signals do not queue.
    QCOMPARE(probe.readLine(), QByteArray("ports closed\n"));
    QCOMPARE(::kill(pid, SIGINT), 0);
    QVERIFY(probe.waitForFinished(PatienceMs));
    // On Unix, CrashExit means that a signal ended the process, here the second SIGINT.
    QCOMPARE(probe.exitStatus(), QProcess::CrashExit);
}

namespace
{

// Does nothing when called; only its address matters, as a handler that is recognisable later.
void ownHandler(int) {}

// Returns the handler now installed for the signal. The null new action makes sigaction report
// without changing anything.
void (*handlerOf(int signal))(int)
{
    struct sigaction action = {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

} // namespace

// The guard lives only as long as the work; what the program had before comes back.
void InterruptGuardTest::formerActionsComeBack()
{
    struct sigaction own = {};
    own.sa_handler = ownHandler;
    sigemptyset(&own.sa_mask);
    struct sigaction before = {};
    // Installed before any guard exists, so that the guard has something other than the default to
    // bring back; the earlier action is kept for the end of the test.
    QCOMPARE(sigaction(SIGHUP, &own, &before), 0);
    // The test library has its own for SIGTERM.
    const auto terminate = handlerOf(SIGTERM);
    {
        InterruptGuard guard;
        QVERIFY(handlerOf(SIGHUP) != ownHandler);
        QVERIFY(handlerOf(SIGINT) != SIG_DFL);
        // A second guard at the same time changes nothing.
        InterruptGuard second;
        QVERIFY(handlerOf(SIGHUP) != ownHandler);
    }
    // Both guards are gone here, the second one first, as locals are destroyed in reverse order.
    QVERIFY(handlerOf(SIGHUP) == ownHandler);
    QVERIFY(handlerOf(SIGTERM) == terminate);
    sigaction(SIGHUP, &before, nullptr);
}

void InterruptGuardTest::germanForEveryLine()
{
    QTranslator german;
    QVERIFY(german.load(QStringLiteral(":/Charts/update_de")));
    QVERIFY(QCoreApplication::installTranslator(&german));
    for (W work : {W::None, W::Update, W::Backup, W::Restore}) {
        // The text is translated at the moment of the call, so the translator is taken out for the
        // English version and put back before the German one is made.
        const QString english = [&] {
            QCoreApplication::removeTranslator(&german);
            QString text = InterruptGuard::text(SIGINT, work, QStringLiteral("p.syx"), {1, 4});
            QCoreApplication::installTranslator(&german);
            return text;
        }();
        const QString translated =
            InterruptGuard::text(SIGINT, work, QStringLiteral("p.syx"), {1, 4});
        // A text without a catalogue entry comes back in English, so equality means a missing
        // translation.
        QVERIFY2(translated != english, qPrintable(english));
        QVERIFY2(translated.contains(QLatin1String("SIGINT")), qPrintable(translated));
        if (work == W::Backup || work == W::Restore)
            QVERIFY2(translated.contains(QLatin1String("p.syx")), qPrintable(translated));
    }
    QCoreApplication::removeTranslator(&german);
}

// No window is needed, but QProcess and the translator calls want the QCoreApplication that this
// main creates.
QTEST_GUILESS_MAIN(InterruptGuardTest)
#include "InterruptGuardTest.moc"
