// The command line's parts that need no instrument: which port a PORT argument picks, what the
// options ask for, and how progress is shown.
#include "CommandLine.h"
#include "CapturedStream.h"
#include "ConsoleText.h"
#include "PortMatcher.h"
#include "ProgressReporter.h"

#include <QCoreApplication>
#include <QTranslator>
#include <QtTest>

// Qt Test runs the private slots as tests in the order declared here, and calls a test once for
// each row of the slot that has its name plus _data. A renamed test needs its data slot renamed
// with it. The rows carry both input and expected result, so a new case is usually just a new row.
class CommandLineTest : public QObject
{
    Q_OBJECT

private slots:
    void portChoice_data();
    void portChoice();
    void portPair_data();
    void portPair();
    void options_data();
    void options();
    void questions_data();
    void questions();
    void versionFromTheProject();
    void germanForEveryNewText();
    void textToAFileIsUtf8();
    void progressInALog();
    void progressOnATerminal();
};

void CommandLineTest::portChoice_data()
{
    // The rows stream their values in the order of these columns, and QFETCH finds them by name
    // and type, so a moved or retyped column means changing the rows too.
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
    // The names differ in case as well as in the last letter, and the default search has to see
    // both: a case-sensitive one would settle on index 0.
    const QStringList two = {QStringLiteral("Kelvane+ A"), QStringLiteral("kelvane+ B")};
    // A number is a position before it is part of a name: "2" also occurs in "24:0" and "28:0",
    // and still picks index 2.
    QTest::newRow("number") << ports << "2" << 2 << QStringList();
    // Positions count from 0, which is a valid choice, so no device has to be -1.
    QTest::newRow("number 0") << ports << "0" << 0 << QStringList();
    // One past the last index, 3. "4" occurs in exactly one name, the one with "24:0", but a
    // number out of range is refused, not looked up as a name.
    QTest::newRow("number past the end")
        << ports << "4" << -1 << QStringList{"--in 4", "0 \"Midi Through", "3 \"USB MIDI"};
    // The typed value equals the mark for no device; it still has to give a message that quotes
    // it.
    QTest::newRow("negative number") << ports << "-1" << -1 << QStringList{"--in -1"};
    // The 28 of the address makes this unique; without it the text would fit both interfaces.
    QTest::newRow("unique part, any case") << ports << "interface:midi 1 28" << 3 << QStringList();
    QTest::newRow("part of one name") << ports << "through" << 0 << QStringList();
    QTest::newRow("none") << ports << "Roland" << -1
                          << QStringList{"--in Roland", "1 \"Kelvane+ MIDI 1\""};
    // The message has to give the whole names, since only the addresses tell these two apart.
    QTest::newRow("several") << ports << "USB" << -1
                             << QStringList{"2 \"USB MIDI Interface:MIDI 1 24:0\"",
                                            "3 \"USB MIDI Interface:MIDI 1 28:0\""};
    // An empty text stands for an option not given: the search is then for the instrument's name,
    // found at index 1 alone.
    QTest::newRow("default: the one Kelvane") << ports << "" << 1 << QStringList();
    // mid(2) leaves the two USB interfaces, so the first of them is listed as 0 here, not as 2.
    QTest::newRow("default: none")
        << ports.mid(2) << "" << -1 << QStringList{"\"Kelvane\"", "--in", "0 \"USB"};
    QTest::newRow("default: several")
        << two << "" << -1 << QStringList{"0 \"Kelvane+ A\"", "1 \"kelvane+ B\""};
    // With nothing to list, the message says "none" where the candidates would stand.
    QTest::newRow("no ports at all") << QStringList() << "" << -1 << QStringList{"none"};
    QTest::newRow("number, no ports") << QStringList() << "0" << -1 << QStringList{"none"};
}

void CommandLineTest::portChoice()
{
    QFETCH(QStringList, names);
    QFETCH(QString, wanted);
    QFETCH(int, device);
    QFETCH(QStringList, named);

    // The option's name is passed along for the message: wanted "4" comes back as "--in 4".
    const PortMatcher::Choice choice = PortMatcher::choose(names, wanted, QStringLiteral("--in"));

    QCOMPARE(choice.device, device);
    // An error exactly when nothing was chosen: a text beside a valid device fails the test as
    // much as silence beside -1.
    QCOMPARE(choice.error.isEmpty(), device >= 0);
    for (const QString& part : named)
        QVERIFY2(choice.error.contains(part), qPrintable(choice.error + " lacks " + part));
}

void CommandLineTest::portPair_data()
{
    QTest::addColumn<QStringList>("inputs");
    QTest::addColumn<QStringList>("outputs");
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::addColumn<int>("inDevice");
    QTest::addColumn<int>("outDevice");
    // Parts of the message that must be there.
    QTest::addColumn<QStringList>("named");

    // ALSA: a USB instrument lists its input and output under the same name.
    const QStringList alsaIn = {QStringLiteral("Midi Through Port-0"),
                                QStringLiteral("Kelvane+ MIDI 1"),
                                QStringLiteral("Kelvane+ (simulated):out")};
    // The order differs from the inputs': "Kelvane+ MIDI 1" is input 1 but output 2, so copying
    // the index to the other side would fail.
    const QStringList alsaOut = {QStringLiteral("Midi Through Port-0"),
                                 QStringLiteral("Kelvane+ (simulated):in"),
                                 QStringLiteral("Kelvane+ MIDI 1")};
    // An empty side follows the given one. Output 1 has the instrument's name too, but only output
    // 2 has the whole name of input 1.
    QTest::newRow("ALSA: same name") << alsaIn << alsaOut << "MIDI 1"
                                     << "" << 1 << 2 << QStringList();
    // The given side leads, whichever it is: the input becomes 0, the "Midi Through" port,
    // although the default search would look for the instrument.
    QTest::newRow("ALSA: out alone") << alsaIn << alsaOut << ""
                                     << "through" << 0 << 0 << QStringList();
    // kelvane-sim: one client per direction, of the same name.
    QTest::newRow("ALSA: the simulated instrument's client") << alsaIn << alsaOut << "simulated"
                                                             << "" << 2 << 1 << QStringList();
    // JACK calls the second client of the same name "name-01".
    const QStringList jackIn = {QStringLiteral("system:midi_capture_1"),
                                QStringLiteral("Kelvane+ (simulated):out")};
    // The client is the part before the colon. The output's "-01" has to be set aside before it
    // equals the input's "Kelvane+ (simulated)".
    const QStringList jackOut = {QStringLiteral("system:midi_playback_1"),
                                 QStringLiteral("Kelvane+ (simulated)-01:in")};
    QTest::newRow("JACK: client by name") << jackIn << jackOut << "simulated"
                                          << "" << 1 << 1 << QStringList();
    // The same pairing from the other end, from the numbered name to the plain one.
    QTest::newRow("JACK: out alone") << jackIn << jackOut << ""
                                     << "-01:in" << 1 << 1 << QStringList();
    // Pairing is not special to the instrument: "midi_capture_1" and "midi_playback_1" share
    // nothing but the client "system", and that is enough.
    QTest::newRow("JACK: system") << jackIn << jackOut << "capture"
                                  << "" << 0 << 0 << QStringList();
    // Two simulated instruments: which output is whose cannot be told.
    const QStringList twoIn = jackIn + QStringList{QStringLiteral("Kelvane+ (simulated)-02:out")};
    // With the numbers set aside, outputs 1 and 2 both have the client of input 2, so there is
    // nothing to prefer one by.
    const QStringList twoOut = jackOut + QStringList{QStringLiteral("Kelvane+ (simulated)-03:in")};
    // The input that was found stays chosen, at 2, and only the output is refused. The message
    // quotes that choice and lists the candidates with their indexes, which is what the user needs
    // to give --out.
    QTest::newRow("two instruments: refused")
        << twoIn << twoOut << "-02:out"
        << "" << 2 << -1
        << QStringList{"--in chose \"Kelvane+ (simulated)-02:out\"", "--out",
                       "1 \"Kelvane+ (simulated)-01:in\"", "2 \"Kelvane+ (simulated)-03:in\""};
    // ALSA with two of them: the addresses differ between the two clients of each.
    const QStringList alsaTwoIn = {QStringLiteral("Kelvane+ (simulated):out 128:0"),
                                   QStringLiteral("Kelvane+ (simulated):out 130:0")};
    // Inputs have 128 and 130, outputs 129 and 131: no address is on both sides, which leaves the
    // client's name, and that fits both outputs.
    const QStringList alsaTwoOut = {QStringLiteral("Kelvane+ (simulated):in 129:0"),
                                    QStringLiteral("Kelvane+ (simulated):in 131:0")};
    // "130:0" picks input 1. Output 131:0 has the next address, but being next does not count as a
    // match.
    QTest::newRow("ALSA, two instruments: refused")
        << alsaTwoIn << alsaTwoOut << "130:0"
        << "" << 1 << -1 << QStringList{"several", "131:0"};
    // Two devices of the same name keep their addresses; the one without its output is not
    // paired with the other's.
    const QStringList sameIn = {QStringLiteral("Kelvane+ MIDI 1 20:0"),
                                QStringLiteral("Kelvane+ MIDI 1 24:0")};
    // Here each address is on both sides, so the whole name including the address settles it: 24:0
    // is index 1 in both lists.
    const QStringList sameOut = {QStringLiteral("Kelvane+ MIDI 1 20:0"),
                                 QStringLiteral("Kelvane+ MIDI 1 24:0")};
    QTest::newRow("same names, by address") << sameIn << sameOut << "24:0"
                                            << "" << 1 << 1 << QStringList();
    // The single output has no address and could belong to either device, so agreeing up to the
    // address is not enough for a pair.
    QTest::newRow("no partner: refused")
        << sameIn << QStringList{QStringLiteral("Kelvane+ MIDI 1")} << "24:0"
        << "" << 1 << -1 << QStringList{"no port on the other side", "0 \"Kelvane+ MIDI 1\""};
    // The options swap roles in the message: --out made the choice and --in is what remains to be
    // given. The output stays chosen at 0.
    QTest::newRow("out alone, no partner")
        << alsaIn << QStringList{QStringLiteral("Synth")} << ""
        << "Synth" << -1 << 0 << QStringList{"--out chose \"Synth\"", "--in"};
    // Without a port on the given side there is nothing to follow, so the output is -1 as well; it
    // does not fall back to the default search.
    QTest::newRow("given side not found") << alsaIn << alsaOut << "Roland"
                                          << "" << -1 << -1 << QStringList{"--in Roland"};
    // Both or neither: each side on its own, as before.
    QTest::newRow("both given") << twoIn << twoOut << "-02:out"
                                << "-01:in" << 2 << 1 << QStringList();
    // Each list has one port with the instrument's name, at index 1, so the two default searches
    // agree without any pairing.
    QTest::newRow("neither: the one Kelvane each") << jackIn << jackOut << ""
                                                   << "" << 1 << 1 << QStringList();
}

void CommandLineTest::portPair()
{
    QFETCH(QStringList, inputs);
    QFETCH(QStringList, outputs);
    QFETCH(QString, in);
    QFETCH(QString, out);
    QFETCH(int, inDevice);
    QFETCH(int, outDevice);
    QFETCH(QStringList, named);

    const PortMatcher::Pair pair = PortMatcher::choosePair(inputs, outputs, in, out);

    QCOMPARE(pair.in.device, inDevice);
    QCOMPARE(pair.out.device, outDevice);
    // A side that is not chosen always says why.
    QCOMPARE(pair.in.error.isEmpty(), inDevice >= 0);
    QCOMPARE(pair.out.error.isEmpty(), outDevice >= 0);
    // Joined because a row does not say which side reports: the expected parts may come from
    // either text, or from both.
    const QString error = pair.in.error + pair.out.error;
    for (const QString& part : named)
        QVERIFY2(error.contains(part), qPrintable(error + " lacks " + part));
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
    // The port stays the text "3" at this stage; whether it is a position or part of a name is
    // decided later, against the real list.
    QTest::newRow("update with ports")
        << QStringList{"--in", "3", "--out", "Kel", "--update"} << true << int(C::Update) << "3"
        << "";
    QTest::newRow("backup") << QStringList{"--backup-presets", "a.syx"} << true
                            << int(C::BackupPresets) << ""
                            << "a.syx";
    // Values after "=" count the same as values in the next argument, and the command may come
    // before the port options.
    QTest::newRow("restore") << QStringList{"--restore-presets=b.syx", "--in=USB"} << true
                             << int(C::RestorePresets) << "USB"
                             << "b.syx";
    // In the refused rows the 0 and the empty texts are fillers: options() returns before it would
    // compare them.
    QTest::newRow("two commands") << QStringList{"--update", "--backup-presets", "a"} << false << 0
                                  << ""
                                  << "";
    // Port options need a command that opens ports; alone, or with --list-ports below, they are
    // refused, not ignored.
    QTest::newRow("ports for the window") << QStringList{"--in", "1"} << false << 0 << ""
                                          << "";
    QTest::newRow("ports for the list")
        << QStringList{"--out", "1", "--list-ports"} << false << 0 << ""
        << "";
    // The value is missing at the end of the line, which has to be an error and not a backup to an
    // empty file name.
    QTest::newRow("file missing") << QStringList{"--backup-presets"} << false << 0 << ""
                                  << "";
    QTest::newRow("unknown") << QStringList{"--bogus"} << false << 0 << ""
                             << "";
    // --update takes no value, so the "x" belongs to no option.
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
    // The list begins with the program's name, as argv does; without it the first real argument
    // would stand in that place.
    arguments.prepend(QStringLiteral("kelvane-update"));
    QCOMPARE(CommandLine::parse(arguments, options, error), valid);
    // The message and the return value have to agree: a refusal without a text would leave the
    // user with no reason.
    QCOMPARE(error.isEmpty(), valid);
    if (!valid)
        return;
    QCOMPARE(int(options.command), command);
    QCOMPARE(options.inPort, in);
    QCOMPARE(options.file, file);
}

void CommandLineTest::questions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");
    QTest::addColumn<bool>("version");
    QTest::addColumn<bool>("log");
    // These options stand without a command and still parse as valid. Each row expects its own
    // flag alone, so one option setting another's flag fails too.
    QTest::newRow("help") << QStringList{"--help"} << true << false << false;
    QTest::newRow("version") << QStringList{"--version"} << false << true << false;
    QTest::newRow("log") << QStringList{"--log"} << false << false << true;
    QTest::newRow("none") << QStringList{"--update"} << false << false << false;
}

void CommandLineTest::questions()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, help);
    QFETCH(bool, version);
    QFETCH(bool, log);
    CommandLine::Options options;
    QString error;
    arguments.prepend(QStringLiteral("kelvane-update"));
    QVERIFY2(CommandLine::parse(arguments, options, error), qPrintable(error));
    QCOMPARE(options.help, help);
    QCOMPARE(options.version, version);
    QCOMPARE(options.log, log);
}

// The version the build names, in the form the conventions expect.
void CommandLineTest::versionFromTheProject()
{
    // The number comes from the build's macro, so a new version needs no edit here.
    QCOMPARE(CommandLine::versionText(),
             QStringLiteral("kelvane-update ") + QLatin1String(KELVANE_PROJECT_VERSION));
    QVERIFY(CommandLine::helpText().contains(QLatin1String("--version")));
    QVERIFY(CommandLine::helpText().contains(QLatin1String("--log")));
}

void CommandLineTest::germanForEveryNewText()
{
    // Context and source together are the key of the catalogue lookup and have to match it letter
    // for letter. A text reworded in the program needs the same change here and in the catalogue.
    const struct {
        const char* context;
        const char* source;
    } texts[] = {
        {"CommandLine", "Print the program's version."},
        {"CommandLine", "Print where the log of every update, backup and restore is kept (for "
                        "support)."},
        {"CommandLine", "Try '%1 --help'."},
        {"CommandLine", "The MIDI output port to the instrument, chosen as with --in. Given alone, "
                        "either of the two also picks the other port of the same device by its "
                        "name."},
        {"PortMatcher", "%1 chose \"%2\", and no port on the other side has its name or its "
                        "client. Choose that port with %3. The ports: %4."},
        {"PortMatcher", "%1 chose \"%2\", and several ports on the other side have its client: "
                        "%4. Choose one with %3."},
        {"ProgressReporter", "%1: %2% (retries: %3), about %4 left"},
    };
    QTranslator german;
    // This reads the catalogue from the program's resources, so the test fails as well when it was
    // not built in.
    QVERIFY(german.load(QStringLiteral(":/Charts/update_de")));
    for (const auto& text : texts) {
        const QString source = QString::fromUtf8(text.source);
        const QString translated = german.translate(text.context, text.source);
        // QTranslator gives an empty string for a text it does not have, where tr() would fall
        // back to the source. A translation equal to the source counts as missing too.
        QVERIFY2(!translated.isEmpty() && translated != source, text.source);
        // German may put the marks in another order, but has to use the same ones: "Try '%1
        // --help'." needs %1 and must not have %2 to %4. A dropped mark would lose a value such as
        // the port's name.
        for (const char* mark : {"%1", "%2", "%3", "%4"})
            QCOMPARE(translated.contains(QLatin1String(mark)),
                     source.contains(QLatin1String(mark)));
    }
    // The help names the stops' exit codes in German too, as this platform's users cause them:
    // signals on Linux, keys and the console on Windows, where no user sends a SIGHUP.
    QVERIFY(QCoreApplication::installTranslator(&german));
    // The help is translated while it is built, so the translator is installed for this one call.
    // It goes before the checks, since the tests after this one compare English text.
    const QString help = CommandLine::helpText();
    QCoreApplication::removeTranslator(&german);
#ifdef Q_OS_WIN
    const char* const named[] = {"130 durch Strg+C", "149 durch Strg+Pause", "129 durch Schließen"};
    QVERIFY2(!help.contains(QLatin1String("SIGHUP")), qPrintable(help));
#else
    // The codes follow the shells' rule of 128 plus the signal's number: SIGHUP is 1, SIGINT 2 and
    // SIGTERM 15, which gives 129, 130 and 143.
    const char* const named[] = {"129, 130 und 143 durch SIGHUP, SIGINT und SIGTERM"};
#endif
    // The expected texts are UTF-8 in the source, and "Schließen" is not ASCII, so they are
    // decoded before the comparison.
    for (const char* text : named)
        QVERIFY2(help.contains(QString::fromUtf8(text)), qPrintable(help));
}

// Output that goes to a file or a pipe is UTF-8 on every platform, not Windows' code page, which
// has no "—" and puts "ä" where a console shows another letter.
void CommandLineTest::textToAFileIsUtf8()
{
    CapturedStream stream;
    // tmpfile gives null when it cannot make a file; stopping here keeps the null from the C
    // stream functions.
    QVERIFY(stream.get() != nullptr);
    ConsoleText::write(stream.get(), QString::fromUtf8("Klänge — Bühne\n"));
    // Raw bytes are compared, so the encoding itself is tested: "ä" is C3 A4, the dash E2 80 94
    // and "ü" C3 BC. A hex escape takes in all the hex digits after it, so another word with a
    // letter from a to f there would need its literal split.
    QCOMPARE(stream.bytes(), QByteArray("Kl\xc3\xa4nge \xe2\x80\x94 B\xc3\xbchne\n"));
}

// A log gets a line at each tenth reached, not one per step.
void CommandLineTest::progressInALog()
{
    CapturedStream stream;
    QVERIFY(stream.get() != nullptr);
    // False is for a stream that is no terminal: plain lines, without redrawing.
    ProgressReporter reporter(stream.get(), false);
    reporter.begin(QStringLiteral("Updating"), 200);
    // Of 200, 5 and 19 are still below 10%, 20 reaches it and 21 adds nothing. 150 jumps to 75%
    // and gives one line, not one for each tenth skipped. 199 is 99.5%, shown as 99%, and the
    // second 200 is silent. The retries are done / 100 in whole numbers: 0 up to 21, 1 for 150 and
    // 199, then 2.
    for (int done : {5, 19, 20, 21, 150, 199, 200, 200})
        reporter.update(done, done / 100);
    reporter.end();
    // The 0% line comes from begin(), before the first update, and end() adds no line of its own.
    QCOMPARE(stream.written(), QStringLiteral("Updating: 0% (retries: 0)\n"
                                              "Updating: 10% (retries: 0)\n"
                                              "Updating: 75% (retries: 1)\n"
                                              "Updating: 99% (retries: 1)\n"
                                              "Updating: 100% (retries: 2)\n"));
}

// A terminal gets one line redrawn in place; a note goes above it and the bar comes back.
void CommandLineTest::progressOnATerminal()
{
    CapturedStream stream;
    QVERIFY(stream.get() != nullptr);
    ProgressReporter reporter(stream.get(), true);
    reporter.begin(QStringLiteral("Reading"), 2048);
    reporter.update(1024, 3);
    reporter.note(QStringLiteral("a note"));
    reporter.end();
    // A redraw starts with a return to the line's start and the sequence that erases to its end,
    // so splitting there gives one piece per redraw, after the piece before the first.
    const QStringList redraws = stream.written().split(QStringLiteral("\r\x1b[K"));
    // Four redraws: begin(), update(), the note and the bar after it. end() makes none, or there
    // would be a sixth piece.
    QCOMPARE(redraws.size(), 5);
    QVERIFY(redraws[1].startsWith(QStringLiteral("Reading [..............................]   0%")));
    // 1024 of 2048 is 50%, which fills 15 of the bar's 30 places. Only the start is compared, as
    // the time left may follow.
    QVERIFY(redraws[2].startsWith(
        QStringLiteral("Reading [###############...............]  50%  retries: 3")));
    QCOMPARE(redraws[3], QStringLiteral("a note\n"));
    QVERIFY(redraws[4].startsWith(QStringLiteral("Reading [###############")));
    // end() leaves the bar standing and closes its line, so what is printed next does not
    // overwrite it.
    QVERIFY(redraws[4].endsWith(QLatin1Char('\n')));
}

// No window is needed, but installing a translator takes the QCoreApplication that this main
// creates.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "CommandLineTest.moc"
