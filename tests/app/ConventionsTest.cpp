// kelvane-update as a process, for what needs no instrument: --version, --log, --help and a
// usage error, each with its stream and exit code.
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Starts the built program once per row and holds its exit code and both output streams against
// the row, the streams as regular expressions. Every run gets a fresh temporary folder as its
// state folder, so the log path it prints is known beforehand and a file left there is noticed.
class ConventionsTest : public QObject
{
    Q_OBJECT

private slots:
    void answers_data();
    void answers();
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

Run run(const QStringList& arguments, const QString& stateHome)
{
    QProcess program;
    // The rest of the environment is passed on; only the state folder is replaced, and that has to
    // happen before start.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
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
    // The version's dots are escaped, as each would otherwise match any character.
    QTest::newRow("version") << QStringList{"--version"} << 0
                             << "^kelvane-update " +
                                    QRegularExpression::escape(
                                        QStringLiteral(KELVANE_PROJECT_VERSION)) +
                                    "\\n$"
                             << "^$";
    // STATE stands for the run's temporary folder, which does not exist yet when the rows are
    // made.
    QTest::newRow("log") << QStringList{"--log"} << 0
                         << "^STATE/kelvane-update/kelvane-update\\.log\\n$"
                         << "^$";
    // Without anchors: the two options need only appear in this order, with any text and line
    // breaks between.
    QTest::newRow("help") << QStringList{"--help"} << 0 << "--version.*--log"
                          << "^$";
    QTest::newRow("unknown option") << QStringList{"--bogus"} << 2 << "^$"
                                    << "^kelvane-update: Unknown option 'bogus'\\.\\n"
                                       "Try 'kelvane-update --help'\\.\\n$";
    // [^\n]* keeps the match within the first line; a dot would run across line breaks here.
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

QTEST_GUILESS_MAIN(ConventionsTest)
#include "ConventionsTest.moc"
