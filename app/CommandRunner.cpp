/*
 * Carries one command from its checks to an exit code, driven by the connection's signals. run()
 * checks the file and the ports, opens the connection and waits in its own event loop;
 * identified() then starts the work. Success, failure, lost ports and interrupts lead to finish(),
 * which keeps the first result, logs it, closes the ports and leaves the loop, after which run()
 * prints the summary. working_, readingBack_ and finished_ record the stage reached, and handlers
 * consult them to decide whether a signal still matters. Listing the ports needs none of this and
 * returns at once.
 */
#include "CommandRunner.h"

#include "ConsoleText.h"
#include "DeviceLists.h"
#include "PortMatcher.h"
#include "PresetFile.h"

#include <QCoreApplication>

#include <cstdio>

namespace
{

void printLine(std::FILE* stream, const QString& text)
{
    ConsoleText::write(stream, text + QLatin1Char('\n'));
}

} // namespace

// Connects the handlers before run() opens anything, so that no signal goes unheard. Texts go to
// finish() as functions rather than strings, so that they can be rendered more than once.
CommandRunner::CommandRunner(const CommandLine::Options& chosen)
    : options_(chosen),
      connection_(std::make_unique<DeviceConnection>(link_, SessionLog::Origin::CommandLine)),
      progress_(ProgressReporter::forStandardError())
{
    connection_->setReplyTimeout(options_.replyTimeoutMs);
    connect(connection_.get(), &DeviceConnection::identified, this, &CommandRunner::identified);
    connect(connection_.get(), &DeviceConnection::stillConnecting, this,
            &CommandRunner::identifyUnanswered);
    connect(connection_.get(), &DeviceConnection::updateStopped, this,
            [this](WorkStop::Reason reason) {
                finish(Failed, [this, reason] { return connection_->updateStopText(reason); });
            });
    connect(connection_.get(), &DeviceConnection::portsGone, this, [this](WorkStop::Reason reason) {
        finish(Failed,
               [this, reason] { return connection_->stopText(reason, WorkStop::Work::Nothing); });
    });
    // Ports that go away or come back only add a note to the progress; the run itself goes on
    // until a signal leads to finish().
    connect(connection_.get(), &DeviceConnection::portsAway, this,
            [this] { progress_.note(connection_->awayText()); });
    connect(connection_.get(), &DeviceConnection::portsBack, this,
            [this] { progress_.note(DeviceConnection::backText()); });
    connect(&connection_->transfer, &FirmwareTransfer::progressed, this,
            [this](std::int32_t count) { progress_.update(count, connection_->retryCauses()); });
    connect(&connection_->transfer, &FirmwareTransfer::succeeded, this,
            &CommandRunner::updateSucceeded);
    connect(connection_.get(), &DeviceConnection::readBackEnded, this,
            &CommandRunner::readBackEnded);
    PresetExchange& exchange = connection_->exchange;
    connect(&exchange, &PresetExchange::progressed, this, [this, &exchange](int position) {
        progress_.update(position, exchange.presetRetries);
    });
    connect(&exchange, &PresetExchange::finished, this, &CommandRunner::exchangeFinished);
    // The code that arrives is used as the exit code as it is. During the read-back the firmware
    // is already in, so the text reports that success instead of an interrupted update, while the
    // exit code still tells of the interrupt.
    connect(&interruptGuard_, &InterruptGuard::interrupted, this, [this](int code) {
        if (readingBack_) {
            finish(code, readBackSummary(false));
            return;
        }
        finish(code, [this, code] { return interruptGuard_.textFor(code); });
    });
    connection_->setLogFile(options_.file);
}

CommandRunner::~CommandRunner() = default;

int CommandRunner::run()
{
    if (options_.command == CommandLine::Command::ListPorts)
        return listPorts();
    // The order decides what the user hears first: a bad file is reported before a bad choice of
    // ports, and the ports are then not looked at. Each entry yields an exit code, so a false from
    // checkFile() becomes BadUsage.
    const std::function<int(QString&)> checks[] = {
        [this](QString& error) { return checkFile(error) ? Done : BadUsage; },
        [this](QString& error) { return choosePorts(error); },
    };
    for (const auto& check : checks) {
        if (const int code = refuse(check); code != Done)
            return code;
    }
    link_.port.setReceiver(connection_.get());
    connectDevice();
    // connectDevice() may already have called finish(). QEventLoop::exit() has no effect before
    // exec(), so entering the loop then would wait for an end that has already passed.
    if (!finished_)
        loop_.exec();
    // finish() only stored the summary. The progress is ended first, so that the summary comes
    // after it.
    progress_.end(exitCode_ == Done);
    printLine(exitCode_ == Done ? stdout : stderr, summary_);
    return exitCode_;
}

int CommandRunner::listPorts()
{
    const QStringList inputs = DeviceLists::inputs(link_.port);
    const QStringList outputs = DeviceLists::outputs(link_.port);
    if (const QString none = DeviceLists::noSystemText(link_.port, inputs, outputs);
        !none.isEmpty()) {
        printLine(stderr, none);
        return Failed;
    }
    QString text = tr("MIDI input ports (--in):") + QLatin1Char('\n');
    // The index in the list is the device number that --in and --out take. The name is filled in
    // last, so a name such as "Port %1" keeps its percent sign instead of being taken for a
    // placeholder.
    for (int device = 0; device < inputs.size(); ++device)
        text += QStringLiteral("  %1  %2\n").arg(device).arg(inputs[device]);
    text += tr("MIDI output ports (--out):") + QLatin1Char('\n');
    for (int device = 0; device < outputs.size(); ++device)
        text += QStringLiteral("  %1  %2\n").arg(device).arg(outputs[device]);
    // Flushed here as every other line is: under Wine the process may crash on its way out.
    ConsoleText::write(stdout, text);
    return Done;
}

// No MIDI system is no fault of the call, as for --list-ports: the same call works once one runs.
int CommandRunner::choosePorts(QString& error)
{
    const QStringList inputs = DeviceLists::inputs(link_.port);
    const QStringList outputs = DeviceLists::outputs(link_.port);
    // An empty text means that there is a MIDI system to work with, and it also clears error.
    if (error = DeviceLists::noSystemText(link_.port, inputs, outputs); !error.isEmpty())
        return Failed;
    const auto [in, out] =
        PortMatcher::choosePair(inputs, outputs, options_.inPort, options_.outPort);
    // A device is an index into the lists, negative when no port could be chosen. If both sides
    // fail, only the reason for the input is given.
    if (in.device < 0 || out.device < 0) {
        error = in.device < 0 ? in.error : out.error;
        return BadUsage;
    }
    // Numbers and names are kept for connectDevice(), and the names also for the message when
    // nothing answers.
    inputDevice_ = in.device;
    outputDevice_ = out.device;
    inputName_ = inputs[inputDevice_];
    outputName_ = outputs[outputDevice_];
    return Done;
}

// Before anything is sent: a restore's file is read and checked whole, a backup's place must
// take a file.
bool CommandRunner::checkFile(QString& error)
{
    if (options_.command == CommandLine::Command::RestorePresets) {
        // The file is read straight into the exchange's own store, so a check that passes has also
        // loaded the presets for the restore.
        if (PresetFile::read(options_.file, connection_->exchange.presetStore, error))
            return true;
        // The old error is read while the new text is built, so the reason from PresetFile ends up
        // inside the longer sentence.
        error =
            tr("Nothing was sent: %1. Restore from a file that --backup-presets wrote.").arg(error);
        return false;
    }
    // Tested in advance because reading all the presets would be in vain if they could not be
    // saved. exchangeFinished() still checks the write itself.
    if (options_.command == CommandLine::Command::BackupPresets &&
        !PresetFile::writable(options_.file, error)) {
        error = tr("Nothing was sent: %1. Choose a file in a folder you can write to.").arg(error);
        return false;
    }
    return true;
}

void CommandRunner::connectDevice()
{
    if (connection_->open(inputDevice_, outputDevice_, inputName_, outputName_) !=
        DeviceConnection::OpenResult::Opened) {
        finish(Failed, connection_->refusalText());
        return;
    }
    // One arg() call fills in both names, so a %2 inside the input's name stays as it is.
    progress_.note(
        tr("Connecting to the Kelvane+: input \"%1\", output \"%2\"").arg(inputName_, outputName_));
}

void CommandRunner::identified()
{
    // Work starts once; a further identified signal must not begin a second update or exchange.
    if (working_)
        return;
    progress_.note(
        tr("Kelvane+ serial number %1, firmware %2")
            .arg(link_.serialText, DeviceLink::versionDisplayText(link_.firmwareVersion)));
    // Set before startWork(), which can call finish() directly: finish() picks the kind of log
    // entry by this flag.
    working_ = true;
    startWork();
}

// The connection keeps asking, as the window does; the command line gives up when nothing at
// all has answered for the give-up time.
void CommandRunner::identifyUnanswered(bool givenUp)
{
    // With givenUp false the connection is still trying. Once work has begun or the run has ended,
    // this signal no longer ends anything.
    if (!givenUp || working_ || finished_)
        return;
    finish(Failed, [this] {
        return tr("No answer from the Kelvane+ on \"%1\" and \"%2\". Check that it is "
                  "connected and switched on, and that these are its ports (--list-ports).")
            .arg(inputName_, outputName_);
    });
}

// In each kind of work the interrupt guard is told of it before it starts, so that an interrupt
// right afterwards is described correctly.
void CommandRunner::startWork()
{
    const PresetExchange& exchange = connection_->exchange;
    // Turns the exchange's position into a number of presets: with 128 programs to a bank, bank 3
    // and program 5 give 3 * 128 + 5 = 389 of 2,048. The guard calls this when it needs the text,
    // so it reads the position of that moment.
    const auto presetsDone = [&exchange] {
        return InterruptGuard::Done{exchange.bankIndex * PresetStore::ProgramsPerBank +
                                        exchange.programIndex,
                                    PresetStore::Programs};
    };
    switch (options_.command) {
    case CommandLine::Command::Update:
        interruptGuard_.setWork(InterruptGuard::Work::Update, {}, [this] {
            const FirmwareTransfer& transfer = connection_->transfer;
            return InterruptGuard::Done{transfer.barValue(transfer.progressCount),
                                        FirmwareTransfer::ProgressTotal};
        });
        progress_.note(tr("Installing firmware %1 on the Kelvane+ (it now runs %2)")
                           .arg(FirmwareTransfer::imageVersionText(),
                                DeviceLink::versionDisplayText(link_.firmwareVersion)));
        progress_.begin(tr("Updating the firmware"), FirmwareTransfer::ProgressTotal,
                        FirmwareTransfer::TimeScale);
        // An update that cannot start is finished here at once, without waiting for a signal.
        if (!connection_->startUpdate())
            finish(Failed, &DeviceConnection::imageUnreadableText);
        break;
    case CommandLine::Command::BackupPresets:
        interruptGuard_.setWork(InterruptGuard::Work::Backup, options_.file, presetsDone);
        progress_.begin(tr("Reading the presets"), PresetStore::Programs);
        // The argument chooses the direction: true reads the instrument's presets into the store,
        // false works from the store towards the instrument.
        connection_->startExchange(true);
        break;
    case CommandLine::Command::RestorePresets:
        // Set before the exchange starts: a dry run takes the same path as a restore, and this
        // flag is what keeps it from writing.
        connection_->exchange.compareOnly = options_.dryRun;
        interruptGuard_.setWork(options_.dryRun ? InterruptGuard::Work::Compare
                                                : InterruptGuard::Work::Restore,
                                options_.file, presetsDone);
        progress_.begin(options_.dryRun ? tr("Comparing the presets") : tr("Restoring the presets"),
                        PresetStore::Programs);
        connection_->startExchange(false);
        break;
    // Reached with the window command, which has no work here; the help text then becomes the
    // summary.
    default:
        finish(BadUsage, &CommandLine::helpText);
        break;
    }
}

// The firmware is in; what the instrument now runs is asked before the summary, as the window
// does. The log's entry waits for that answer.
void CommandRunner::updateSucceeded(std::int32_t retries)
{
    // Kept because the summary is made later, by the end of the read-back or by an interrupt
    // during it.
    retries_ = retries;
    readingBack_ = true;
    connection_->logWork([retries] { return FirmwareTransfer::successText(retries); });
    // If the question cannot even be asked, the run ends at once as unanswered.
    if (!connection_->readBack())
        readBackEnded(false);
}

// A missing answer does not turn the update into a failure: the exit code is 0 either way, and
// only the text differs.
void CommandRunner::readBackEnded(bool answered)
{
    finish(Done, readBackSummary(answered));
}

// An interrupt meanwhile leaves the firmware as it is, in: only the answer is missing.
LogLanguage::Text CommandRunner::readBackSummary(bool answered) const
{
    // The numbers are copied, so the text stays the same whenever it is rendered. The version is
    // read at this call, after the read-back has had its chance to renew it.
    const std::int32_t retries = retries_;
    const std::int32_t version = link_.firmwareVersion;
    return [retries, version, answered] {
        return FirmwareTransfer::successText(retries) + QStringLiteral(". ") +
               (answered ? FirmwareTransfer::nowRunsText(version)
                         : FirmwareTransfer::notReadBackText());
    };
}

void CommandRunner::exchangeFinished(PresetExchange::Outcome outcome)
{
    const PresetExchange& exchange = connection_->exchange;
    const auto text = [&exchange, outcome] { return exchange.outcomeText(outcome); };
    // Taken before the general failure below, because this outcome also reports what was written
    // to the instrument.
    if (outcome == PresetExchange::Outcome::Unmatched) {
        finish(Failed, [text, &exchange] {
            return text() + QLatin1Char(' ') + exchange.differences().writtenText() +
                   QLatin1Char('.');
        });
        return;
    }
    // Only a complete exchange gets past this point, so a backup that stopped early is not written
    // to the file.
    if (outcome != PresetExchange::Outcome::Complete) {
        finish(Failed, text);
        return;
    }
    const QString file = options_.file;
    if (options_.command == CommandLine::Command::RestorePresets) {
        finish(Done, restoreSummary(text));
        return;
    }
    QString error;
    if (!PresetFile::write(file, exchange.presetStore, error)) {
        finish(Failed, [error] {
            return tr("The presets were read, but %1. Run the backup again with a file you can "
                      "write.")
                .arg(error);
        });
        return;
    }
    finish(Done, [text, file] {
        return tr("%1: the %2 presets are saved in %3")
            .arg(text())
            .arg(PresetStore::Programs)
            .arg(file);
    });
}

// What the restore wrote, or for a dry run what it would write, by bank and program.
LogLanguage::Text CommandRunner::restoreSummary(const LogLanguage::Text& outcome) const
{
    const PresetExchange& exchange = connection_->exchange;
    const QString file = options_.file;
    if (options_.dryRun)
        return [&exchange, file] { return exchange.differences().dryRunText(file); };
    // outcome is itself a function and is called inside this one, so that both parts come out in
    // the same language. The exchange is held by reference and lives as long as the runner's
    // connection; the file name is copied.
    return [&exchange, outcome, file] {
        return tr("%1: the presets of %2 are on the Kelvane+; %3")
            .arg(outcome(), file, exchange.differences().writtenText());
    };
}

// The end of the work closes the ports, as the end of the window's exchange does.
void CommandRunner::finish(int code, const LogLanguage::Text& text)
{
    // The first result stands. A later signal, such as an interrupt while the ports close, would
    // otherwise replace the exit code and the summary.
    if (finished_)
        return;
    finished_ = true;
    exitCode_ = code;
    // Rendered before close(), because some of the texts read the current state of the connection
    // or the exchange.
    summary_ = text();
    // Before the instrument is identified no work has begun, and the log has to be told which kind
    // was meant.
    if (working_)
        connection_->logWork(text);
    else
        connection_->logNotBegun(loggedWork(), text);
    connection_->close();
    loop_.exit(code);
}

SessionLog::Work CommandRunner::loggedWork() const
{
    switch (options_.command) {
    case CommandLine::Command::BackupPresets:
        return SessionLog::Work::Backup;
    case CommandLine::Command::RestorePresets:
        return SessionLog::Work::Restore;
    // Covers the update. Listing ports has returned from run() before anything is logged.
    default:
        return SessionLog::Work::Update;
    }
}

// The check runs again in English for the log: its texts are made where it finds the fault.
int CommandRunner::refuse(const std::function<int(QString&)>& check)
{
    // A check that passes runs once, and what it found stays in the members. One that fails runs a
    // second time, so it has to bear repetition: a restore's file, for example, is read again.
    QString error;
    const int code = check(error);
    if (code == Done)
        return Done;
    printLine(stderr, error);
    connection_->logNotBegun(loggedWork(), [&check] {
        QString again;
        check(again);
        return again;
    });
    return code;
}
