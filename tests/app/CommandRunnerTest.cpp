// The command line's work on the fake WinMM with the simulated instrument on its cable: the exit
// code and the summary line a script gets, for bad choices refused before anything is sent and
// for work the instrument does not let succeed. The real-MIDI suite runs the same program as
// its own process.
#include "CommandRunner.h"
#include "CommandLine.h"
#include "FakeWinmm.h"
#include "InstrumentCable.h"
#include "LogLanguage.h"
#include "MidiPort.h"
#include "OwnSupportLog.h"
#include "PortLock.h"
#include "PresetFile.h"
#include "TestMain.h"

#include <QDir>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>

#include <unistd.h>

namespace
{

// No reply is lost here: the wait never runs out, even under the sanitizers.
const QString ReplyTimeoutMs = QStringLiteral("600000");

// A standard stream while it lives, kept for the test: what a script reads from the program.
class StandardOutput
{
public:
    explicit StandardOutput(std::FILE* stream) : stream_(stream), file_(std::tmpfile())
    {
        std::fflush(stream_);
        saved_ = dup(fileno(stream_));
        dup2(fileno(file_), fileno(stream_));
    }
    ~StandardOutput()
    {
        restore();
        std::fclose(file_);
    }
    StandardOutput(const StandardOutput&) = delete;
    StandardOutput& operator=(const StandardOutput&) = delete;

    QString text()
    {
        restore();
        std::rewind(file_);
        QByteArray bytes;
        char chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, file_)) > 0;)
            bytes.append(chunk, static_cast<qsizetype>(n));
        return QString::fromLocal8Bit(bytes);
    }

private:
    void restore()
    {
        if (saved_ < 0)
            return;
        std::fflush(stream_);
        dup2(saved_, fileno(stream_));
        close(saved_);
        saved_ = -1;
    }

    std::FILE* stream_;
    std::FILE* file_;
    int saved_ = -1;
};

// What reaches the instrument: nothing, only the identify requests of a connection that never
// came about, or work.
enum Sent { Nothing, IdentifyOnly, Work };

// What a row sets up before the run: the cable, a lock of another updater, the run's folder.
struct Setting {
    InstrumentCable& cable;
    PortLock& otherUpdater;
    QString folder;
};
using Setup = std::function<void(Setting&)>;

// A preset file of random presets at path, with `trailing` bytes after its last message.
// What the test's preset file holds.
std::unique_ptr<PresetStore> filePresets()
{
    auto store = std::make_unique<PresetStore>();
    std::mt19937 random(23);
    for (std::uint8_t& byte : store->bytes)
        byte = static_cast<std::uint8_t>(random());
    return store;
}

// Whether the instrument holds every program of the test's file.
bool instrumentHoldsTheFile(InstrumentCable& cable)
{
    const std::unique_ptr<PresetStore> store = filePresets();
    std::uint8_t program[PresetStore::ProgramBytes];
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int p = 0; p < PresetStore::ProgramsPerBank; ++p) {
            store->toDevice(bank, p, program);
            const bool same = cable.inspect([&](sim::SimulatedInstrument& instrument) {
                return std::memcmp(program, instrument.preset(bank, p), sizeof program) == 0;
            });
            if (!same)
                return false;
        }
    return true;
}

void writePresetFile(const QString& path, int trailing = 0)
{
    QByteArray bytes = PresetFile::encode(*filePresets());
    bytes.append(trailing, '\xF7');
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

const std::vector<std::u16string> OtherWriter{u"Sequencer:out"};

// From the message with this index on, another program is connected to the instrument's input
// and nothing answers any more, so the work waits until the connection notices it.
Setup otherWriterFrom(std::uint64_t message)
{
    return [message](Setting& s) {
        s.cable.setShaper([message](std::uint64_t index, InstrumentCable::Replies replies) {
            if (index < message)
                return replies;
            fakewinmm::setOtherWriters(OtherWriter);
            return InstrumentCable::Replies{};
        });
    };
}

// From the message with this index on, the instrument stays listed and its ports open, but
// nothing answers: on Wine's WinMM, whose device list is fixed when the program starts, that is
// all a vanished instrument shows.
Setup silentFrom(std::uint64_t message)
{
    return [message](Setting& s) {
        s.cable.setShaper([message](std::uint64_t index, InstrumentCable::Replies replies) {
            if (index >= message)
                replies.clear();
            return replies;
        });
    };
}

} // namespace

class CommandRunnerTest : public QObject
{
    Q_OBJECT

private slots:
    void exitCodes_data();
    void exitCodes();
    void logIsInEnglish();
};

void CommandRunnerTest::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments"); // %1 is the run's folder
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("named"); // in the summary line
    QTest::addColumn<int>("sent");      // a Sent

    const QString restore = QStringLiteral("--restore-presets");
    const QString file = QStringLiteral("%1/presets.syx");
    const Setup none = [](Setting&) {};
    const Setup goodFile = [](Setting& s) { writePresetFile(s.folder + "/presets.syx"); };

    QTest::newRow("restore from a missing file")
        << QStringList{restore, file} << none << int{CommandRunner::BadUsage}
        << QStringLiteral("Nothing was sent") << int{Nothing};
    QTest::newRow("restore from a file with a byte after its last message")
        << QStringList{restore, file}
        << Setup([](Setting& s) { writePresetFile(s.folder + "/presets.syx", 1); })
        << int{CommandRunner::BadUsage} << QStringLiteral("goes on after the last") << int{Nothing};
    QTest::newRow("backup into a missing folder")
        << QStringList{QStringLiteral("--backup-presets"), QStringLiteral("%1/missing/b.syx")}
        << none << int{CommandRunner::BadUsage} << QStringLiteral("Nothing was sent")
        << int{Nothing};
    QTest::newRow("input device out of range")
        << QStringList{QStringLiteral("--in"), QStringLiteral("99"), QStringLiteral("--update")}
        << none << int{CommandRunner::BadUsage} << QStringLiteral("--in") << int{Nothing};
    QTest::newRow("input port not found")
        << QStringList{QStringLiteral("--in"), QStringLiteral("no such port"),
                       QStringLiteral("--out"), QStringLiteral("0"), QStringLiteral("--update")}
        << none << int{CommandRunner::BadUsage} << QStringLiteral("no such port") << int{Nothing};
    QTest::newRow("ports held by another updater")
        << QStringList{restore, file} << Setup([goodFile](Setting& s) {
               goodFile(s);
               // Device 1 of each direction is the Kelvane+'s, as the run finds it.
               MidiPort midi;
               QVERIFY(s.otherUpdater.acquire(PortLock::ports(
                   midi, 1, QStringLiteral("Kelvane+ In"), 1, QStringLiteral("Kelvane+ Out"))));
           })
        << int{CommandRunner::Failed} << QStringLiteral("already using the MIDI port")
        << int{Nothing};
    QTest::newRow("another program connected to the instrument's input")
        << QStringList{QStringLiteral("--update")}
        << Setup([](Setting&) { fakewinmm::setOtherWriters(OtherWriter); })
        << int{CommandRunner::Failed}
        << QStringLiteral("Another program (Sequencer:out) is connected to the Kelvane+'s MIDI "
                          "input \"Kelvane+ Out\"")
        << int{Nothing};
    QTest::newRow("another program connects during the update")
        << QStringList{QStringLiteral("--update")} << otherWriterFrom(300)
        << int{CommandRunner::Failed}
        << QStringLiteral("Another program (Sequencer:out) was connected to the Kelvane+'s MIDI "
                          "input while the work ran")
        << int{Work};
    QTest::newRow("another program connects during a backup")
        << QStringList{QStringLiteral("--backup-presets"), QStringLiteral("%1/b.syx")}
        << otherWriterFrom(300) << int{CommandRunner::Failed}
        << QStringLiteral("connected to the Kelvane+'s MIDI input while the work ran") << int{Work};
    // The reply time-out shortened (the last one given counts), so the silence ends soon.
    const QStringList shortWait{QStringLiteral("--reply-timeout"), QStringLiteral("150")};
    QTest::newRow("instrument listed but silent from the start")
        << (shortWait + QStringList{QStringLiteral("--update")}) << silentFrom(0)
        << int{CommandRunner::Failed}
        << QStringLiteral("No answer from the Kelvane+ on \"Kelvane+ In\" and \"Kelvane+ Out\"")
        << int{IdentifyOnly};
    QTest::newRow("instrument listed but silent during the update")
        << (shortWait + QStringList{QStringLiteral("--update")}) << silentFrom(300)
        << int{CommandRunner::Failed} << QStringLiteral("stopped answering") << int{Work};
    QTest::newRow("instrument listed but silent during a backup")
        << (shortWait + QStringList{QStringLiteral("--backup-presets"), QStringLiteral("%1/b.syx")})
        << silentFrom(300) << int{CommandRunner::Failed} << QStringLiteral("stopped answering")
        << int{Work};
    QTest::newRow("restore the instrument does not keep")
        << QStringList{restore, file} << Setup([goodFile](Setting& s) {
               goodFile(s);
               s.cable.spoilWrites(3, 7, 1000);
           })
        << int{CommandRunner::Failed}
        << QStringLiteral("still differ on the Kelvane+: bank 3 program 7.") << int{Work};
    QTest::newRow("restore") << QStringList{restore, file} << goodFile << int{CommandRunner::Done}
                             << QStringLiteral("are on the Kelvane+") << int{Work};
    QTest::newRow("restore from a file named in the current folder")
        << QStringList{restore, QStringLiteral("presets.syx")} << goodFile
        << int{CommandRunner::Done} << QStringLiteral("are on the Kelvane+") << int{Work};
}

void CommandRunnerTest::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(Setup, setup);
    QFETCH(int, exitCode);
    QFETCH(QString, named);
    QFETCH(int, sent);

    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    OwnSupportLog log;
    const QString current = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    const auto back = qScopeGuard([&current] { QDir::setCurrent(current); });
    fakewinmm::reset();
    // The ports a run without --in and --out takes.
    fakewinmm::setInputDevices({u"Synth In", u"Kelvane+ In"});
    fakewinmm::setOutputDevices({u"Synth Out", u"Kelvane+ Out"});
    InstrumentCable cable;
    PortLock otherUpdater;
    Setting setting{cable, otherUpdater, folder.path()};
    setup(setting);
    if (QTest::currentTestFailed())
        return;

    QStringList line{QStringLiteral("kelvane-update"), QStringLiteral("--reply-timeout"),
                     ReplyTimeoutMs};
    for (const QString& argument : arguments)
        line << QString(argument).replace(QLatin1String("%1"), folder.path());
    CommandLine::Options options;
    QString error;
    QVERIFY2(CommandLine::parse(line, options, error), qPrintable(error));
    int code = -1;
    QString out;
    QString err;
    {
        StandardOutput output(stdout);
        StandardOutput errors(stderr);
        code = CommandRunner(options).run();
        out = output.text();
        err = errors.text();
    }
    // What failed goes to standard error; the success summary alone to standard output.
    const QString& said = exitCode == CommandRunner::Done ? out : err;
    QVERIFY2(code == exitCode && said.contains(named),
             qPrintable(QStringLiteral("exit code %1: %2 | %3").arg(code).arg(out, err)));
    if (exitCode != CommandRunner::Done)
        QCOMPARE(out, QString());
    // A restore that says it is done is judged by what the instrument holds.
    else if (arguments.contains(QStringLiteral("--restore-presets")))
        QVERIFY(instrumentHoldsTheFile(cable));
    QCOMPARE(cable.messagesSeen() == 0, sent == Nothing);
    QCOMPARE(fakewinmm::openInputPorts() + fakewinmm::openOutputPorts(), 0);

    // One entry, refused work too, with what the user read; figures only for work that ran.
    const QStringList entries = log.entries();
    QCOMPARE(entries.size(), 1);
    const QString& entry = entries[0];
    QVERIFY2(OwnSupportLog::work(entry).endsWith(QLatin1String(" from the command line")),
             qPrintable(entry));
    const QString result = OwnSupportLog::field(entry, QStringLiteral("result"));
    QVERIFY2(!result.isEmpty() && said.contains(result), qPrintable(entry));
    QCOMPARE(OwnSupportLog::field(entry, QStringLiteral("messages sent")).isEmpty(), sent != Work);
    const qsizetype fileAt = arguments.indexOf(QRegularExpression(QStringLiteral("--.*-presets")));
    const QString file =
        fileAt < 0
            ? QString()
            : QDir(folder.path())
                  .absoluteFilePath(
                      QString(arguments[fileAt + 1]).replace(QLatin1String("%1"), folder.path()));
    QCOMPARE(OwnSupportLog::field(entry, QStringLiteral("file")), file);
}

// With the German catalogue the user reads German; support reads the same results in English,
// for work that ran and for work that was refused.
void CommandRunnerTest::logIsInEnglish()
{
    LogLanguage german;
    QVERIFY(german.load(QStringLiteral(":/Charts/update_de")));
    QCoreApplication::installTranslator(&german);
    const auto uninstall = qScopeGuard([&german] { QCoreApplication::removeTranslator(&german); });
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    OwnSupportLog log;
    const QString path = folder.path() + QStringLiteral("/presets.syx");
    for (bool present : {false, true}) {
        if (present)
            writePresetFile(path);
        fakewinmm::reset();
        fakewinmm::setInputDevices({u"Kelvane+ In"});
        fakewinmm::setOutputDevices({u"Kelvane+ Out"});
        InstrumentCable cable;
        CommandLine::Options options;
        QString error;
        QVERIFY(
            CommandLine::parse({QStringLiteral("kelvane-update"), QStringLiteral("--reply-timeout"),
                                ReplyTimeoutMs, QStringLiteral("--restore-presets"), path},
                               options, error));
        QString said;
        {
            StandardOutput output(stdout);
            StandardOutput errors(stderr);
            QCOMPARE(CommandRunner(options).run(),
                     present ? int{CommandRunner::Done} : int{CommandRunner::BadUsage});
            said = output.text() + errors.text();
        }
        QVERIFY2(said.contains(present ? QLatin1String("sind auf dem Kelvane+")
                                       : QLatin1String("Nichts wurde gesendet")),
                 qPrintable(said));
    }
    const QStringList entries = log.entries();
    QCOMPARE(entries.size(), 2);
    QVERIFY2(OwnSupportLog::field(entries[0], QStringLiteral("result"))
                 .startsWith(QLatin1String("Nothing was sent: ")),
             qPrintable(entries[0]));
    // What was written, in English too.
    const QRegularExpression restored(
        QRegularExpression::escape(QLatin1String(": the presets of ") + path) +
        QLatin1String(" are on the Kelvane\\+; (none of the 2048 presets differed|\\d+ of the "
                      "2048 presets differed and were written: bank \\d+ programs? \\d)"));
    QVERIFY2(restored.match(OwnSupportLog::field(entries[1], QStringLiteral("result"))).hasMatch(),
             qPrintable(entries[1]));
}

KELVANE_WINDOW_TEST_MAIN(CommandRunnerTest)
#include "CommandRunnerTest.moc"
