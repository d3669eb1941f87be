// The command line's parts that need no instrument: which port a PORT argument picks, what the
// options ask for, and how progress is shown.
#include "CommandLine.h"
#include "PortMatcher.h"
#include "ProgressReporter.h"

#include <QCoreApplication>
#include <QtTest>

#include <cstdio>
#include <memory>

class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void portChoice_data();
    void portChoice();
    void options_data();
    void options();
    void progressInALog();
    void progressOnATerminal();
};

namespace
{

// What a reporter wrote to its stream.
QString written(std::FILE* stream)
{
    std::rewind(stream);
    QByteArray bytes;
    char chunk[256];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, stream))
        bytes.append(chunk, static_cast<qsizetype>(n));
    return QString::fromLocal8Bit(bytes);
}

using File = std::unique_ptr<std::FILE, int (*)(std::FILE*)>;

} // namespace

void CommandLineTest::portChoice_data()
{
    QTest::addColumn<QStringList>("names");
    QTest::addColumn<QString>("wanted");
    QTest::addColumn<int>("device");
    // Parts of the message that must be there: the candidates it lists.
    QTest::addColumn<QStringList>("named");

    // As the RtMidi layer shows ALSA ports: two identical interfaces keep their addresses.
    const QStringList ports = {QStringLiteral("Midi Through Port-0"),
                               QStringLiteral("Kelvane+ MIDI 1"),
                               QStringLiteral("USB MIDI Interface:MIDI 1 24:0"),
                               QStringLiteral("USB MIDI Interface:MIDI 1 28:0")};
    const QStringList two = {QStringLiteral("Kelvane+ A"), QStringLiteral("kelvane+ B")};
    QTest::newRow("number") << ports << "2" << 2 << QStringList();
    QTest::newRow("number 0") << ports << "0" << 0 << QStringList();
    QTest::newRow("number past the end")
        << ports << "4" << -1 << QStringList{"--in 4", "0 \"Midi Through", "3 \"USB MIDI"};
    QTest::newRow("negative number") << ports << "-1" << -1 << QStringList{"--in -1"};
    QTest::newRow("unique part, any case") << ports << "interface:midi 1 28" << 3 << QStringList();
    QTest::newRow("part of one name") << ports << "through" << 0 << QStringList();
    QTest::newRow("none") << ports << "Roland" << -1
                          << QStringList{"--in Roland", "1 \"Kelvane+ MIDI 1\""};
    QTest::newRow("several") << ports << "USB" << -1
                             << QStringList{"2 \"USB MIDI Interface:MIDI 1 24:0\"",
                                            "3 \"USB MIDI Interface:MIDI 1 28:0\""};
    QTest::newRow("default: the one Kelvane") << ports << "" << 1 << QStringList();
    QTest::newRow("default: none")
        << ports.mid(2) << "" << -1 << QStringList{"\"Kelvane\"", "--in", "0 \"USB"};
    QTest::newRow("default: several")
        << two << "" << -1 << QStringList{"0 \"Kelvane+ A\"", "1 \"kelvane+ B\""};
    QTest::newRow("no ports at all") << QStringList() << "" << -1 << QStringList{"none"};
    QTest::newRow("number, no ports") << QStringList() << "0" << -1 << QStringList{"none"};
}

void CommandLineTest::portChoice()
{
    QFETCH(QStringList, names);
    QFETCH(QString, wanted);
    QFETCH(int, device);
    QFETCH(QStringList, named);

    const PortMatcher::Choice choice = PortMatcher::choose(names, wanted, QStringLiteral("--in"));

    QCOMPARE(choice.device, device);
    QCOMPARE(choice.error.isEmpty(), device >= 0);
    for (const QString& part : named)
        QVERIFY2(choice.error.contains(part), qPrintable(choice.error + " lacks " + part));
}

void CommandLineTest::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("command");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("file");

    using C = CommandLine::Command;
    QTest::newRow("window") << QStringList{} << true << int(C::Window) << ""
                            << "";
    QTest::newRow("list") << QStringList{"--list-ports"} << true << int(C::ListPorts) << ""
                          << "";
    QTest::newRow("update with ports")
        << QStringList{"--in", "3", "--out", "Kel", "--update"} << true << int(C::Update) << "3"
        << "";
    QTest::newRow("backup") << QStringList{"--backup-presets", "a.syx"} << true
                            << int(C::BackupPresets) << ""
                            << "a.syx";
    QTest::newRow("restore") << QStringList{"--restore-presets=b.syx", "--in=USB"} << true
                             << int(C::RestorePresets) << "USB"
                             << "b.syx";
    QTest::newRow("two commands") << QStringList{"--update", "--backup-presets", "a"} << false << 0
                                  << ""
                                  << "";
    QTest::newRow("ports for the window") << QStringList{"--in", "1"} << false << 0 << ""
                                          << "";
    QTest::newRow("ports for the list")
        << QStringList{"--out", "1", "--list-ports"} << false << 0 << ""
        << "";
    QTest::newRow("file missing") << QStringList{"--backup-presets"} << false << 0 << ""
                                  << "";
    QTest::newRow("unknown") << QStringList{"--bogus"} << false << 0 << ""
                             << "";
    QTest::newRow("stray argument") << QStringList{"--update", "x"} << false << 0 << ""
                                    << "";
}

void CommandLineTest::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, valid);
    QFETCH(int, command);
    QFETCH(QString, in);
    QFETCH(QString, file);

    CommandLine::Options options;
    QString error;
    arguments.prepend(QStringLiteral("kelvane-update"));
    QCOMPARE(CommandLine::parse(arguments, options, error), valid);
    QCOMPARE(error.isEmpty(), valid);
    if (!valid)
        return;
    QCOMPARE(int(options.command), command);
    QCOMPARE(options.inPort, in);
    QCOMPARE(options.file, file);
}

// A log gets a line at each tenth reached, not one per step.
void CommandLineTest::progressInALog()
{
    File stream(std::tmpfile(), std::fclose);
    QVERIFY(stream != nullptr);
    ProgressReporter reporter(stream.get(), false);
    reporter.begin(QStringLiteral("Updating"), 200);
    for (int done : {5, 19, 20, 21, 150, 199, 200, 200})
        reporter.update(done, done / 100);
    reporter.end();
    QCOMPARE(written(stream.get()), QStringLiteral("Updating: 0% (retries: 0)\n"
                                                   "Updating: 10% (retries: 0)\n"
                                                   "Updating: 75% (retries: 1)\n"
                                                   "Updating: 99% (retries: 1)\n"
                                                   "Updating: 100% (retries: 2)\n"));
}

// A terminal gets one line redrawn in place; a note goes above it and the bar comes back.
void CommandLineTest::progressOnATerminal()
{
    File stream(std::tmpfile(), std::fclose);
    QVERIFY(stream != nullptr);
    ProgressReporter reporter(stream.get(), true);
    reporter.begin(QStringLiteral("Reading"), 2048);
    reporter.update(1024, 3);
    reporter.note(QStringLiteral("a note"));
    reporter.end();
    const QStringList redraws = written(stream.get()).split(QStringLiteral("\r\x1b[K"));
    QCOMPARE(redraws.size(), 5);
    QVERIFY(redraws[1].startsWith(QStringLiteral("Reading [..............................]   0%")));
    QVERIFY(redraws[2].startsWith(
        QStringLiteral("Reading [###############...............]  50%  retries: 3")));
    QCOMPARE(redraws[3], QStringLiteral("a note\n"));
    QVERIFY(redraws[4].startsWith(QStringLiteral("Reading [###############")));
    QVERIFY(redraws[4].endsWith(QLatin1Char('\n')));
}

QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
