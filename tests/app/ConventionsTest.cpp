// kelvane-update as a process, for what needs no instrument: --version, --log, --help and a
// usage error, each with its stream and exit code; and a run without a display.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

class ConventionsTest : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
    void withoutDisplay_data();
    void withoutDisplay();
};

namespace
{

// Milliseconds, so a run may take up to a minute before it counts as failed.
constexpr int PatienceMs = 60000;

struct Run {
    // Stays -1 when the program does not start, crashes or runs out of time. No row expects -1, so
    // such a run fails.
    int exitCode = -1;
    QString out;
    QString err;
};

// The test's environment sets the offscreen platform; a user without a display has none.
Run run(const QStringList& arguments, const QString& stateHome, bool display = true)
{
    QProcess program;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    if (!display) {
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
            environment.remove(QString::fromLatin1(name));
    }
    program.setProcessEnvironment(environment);
    program.start(QStringLiteral(KELVANE_UPDATE_PATH), arguments);
    Run result;
    if (!program.waitForFinished(PatienceMs) || program.exitStatus() != QProcess::NormalExit)
        return result;
    result.exitCode = program.exitCode();
    result.out = QString::fromLocal8Bit(program.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(program.readAllStandardError());
    return result;
}

} // namespace

void ConventionsTest::answers_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a regular expression for all of it
    QTest::addColumn<QString>("err");
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << "^kelvane-update " +
                                    QRegularExpression::escape(
                                        QStringLiteral(KELVANE_PROJECT_VERSION)) +
                                    "\\nBuilt-in firmware: 2\\.40\\n$"
                             << "^$";
    QTest::newRow("log") << QStringList{"--log"} << 0
                         << "^STATE/kelvane-update/kelvane-update\\.log\\n$"
                         << "^$";
    // The same exit code for no MIDI system as the listing gives.
    QTest::newRow("help") << QStringList{"--help"} << 0
                          << "1 the work failed or could not begin \\(no MIDI system running"
                             ".*Built-in firmware: 2\\.40\\n.*--version.*--log"
                          << "^$";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "^$"
                                    << "^kelvane-update: Unknown option 'bogus'\\.\\n"
                                       "Try 'kelvane-update --help'\\.\\n$";
    QTest::newRow("missing value") << QStringList{"--backup-presets"} << 2 << "^$"
                                   << "^kelvane-update: [^\\n]*backup-presets[^\\n]*\\n"
                                      "Try 'kelvane-update --help'\\.\\n$";
    QTest::newRow("two commands") << QStringList{"--update", "--list-ports"} << 2 << "^$"
                                  << "^kelvane-update: Give only one of [^\\n]*\\n"
                                     "Try 'kelvane-update --help'\\.\\n$";
}

void ConventionsTest::answers()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const Run result = run(arguments, state.path());
    QCOMPARE(result.exitCode, exitCode);
    // The path is escaped because it becomes part of a pattern.
    out.replace(QLatin1String("STATE"), QRegularExpression::escape(state.path()));
    const QRegularExpression::PatternOption dots = QRegularExpression::DotMatchesEverythingOption;
    QVERIFY2(QRegularExpression(out, dots).match(result.out).hasMatch(), qPrintable(result.out));
    QVERIFY2(QRegularExpression(err, dots).match(result.err).hasMatch(), qPrintable(result.err));
    // A question is answered without writing anything.
    QVERIFY(QDir(state.path()).isEmpty());
}

// No window without a display: one line that says what to use, or the usage error of a stray
// argument; the toolkit never aborts. A piece of work needs no display.
void ConventionsTest::withoutDisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err"); // a regular expression for all of it
    QTest::newRow("nothing asked") << QStringList{} << 2
                                   << "^kelvane-update: No display for the window [^\\n]*"
                                      "--update[^\\n]*--help[^\\n]*\\n$";
    QTest::newRow("a stray argument") << QStringList{"update"} << 2
                                      << "^kelvane-update: Unexpected argument 'update'\\.\\n"
                                         "Try 'kelvane-update --help'\\.\\n$";
    QTest::newRow("a question") << QStringList{"--version"} << 0 << "^$";
}

void ConventionsTest::withoutDisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QTemporaryDir state;
    QVERIFY(state.isValid());
    const Run result = run(arguments, state.path(), false);
    QCOMPARE(result.exitCode, exitCode);
    QVERIFY2(QRegularExpression(err).match(result.err).hasMatch(), qPrintable(result.err));
    QCOMPARE(result.out.isEmpty(), exitCode != 0);
}

QTEST_GUILESS_MAIN(ConventionsTest)
#include "ConventionsTest.moc"
