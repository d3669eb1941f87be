#include "CommandRunner.h"

#include "DeviceLists.h"
#include "PortMatcher.h"
#include "PresetFile.h"

#include <QCoreApplication>

#include <cstdio>

namespace
{

void printLine(std::FILE* stream, const QString& text)
{
    std::fputs((text + QLatin1Char('\n')).toLocal8Bit().constData(), stream);
    std::fflush(stream);
}

} // namespace

CommandRunner::CommandRunner(const CommandLine::Options& chosen)
    : options(chosen),
      connection(std::make_unique<DeviceConnection>(link, SessionLog::Origin::CommandLine)),
      progress(ProgressReporter::forStandardError())
{
    connection->setReplyTimeout(options.replyTimeoutMs);
    connect(connection.get(), &DeviceConnection::identified, this, &CommandRunner::identified);
    connect(connection.get(), &DeviceConnection::stillConnecting, this,
            &CommandRunner::identifyUnanswered);
    connect(connection.get(), &DeviceConnection::updateStopped, this,
            [this](WorkStop::Reason reason) {
                finish(Failed, WorkStop::text(reason, WorkStop::Work::Update));
            });
    connect(connection.get(), &DeviceConnection::portsGone, this, [this](WorkStop::Reason reason) {
        finish(Failed, WorkStop::text(reason, WorkStop::Work::Nothing));
    });
    connect(&connection->transfer, &FirmwareTransfer::progressed, this,
            [this](std::int32_t count) { progress.update(count, link.retryCount); });
    connect(&connection->transfer, &FirmwareTransfer::succeeded, this,
            [this](std::int32_t retries) { finish(Done, FirmwareTransfer::successText(retries)); });
    PresetExchange& exchange = connection->exchange;
    connect(&exchange, &PresetExchange::progressed, this,
            [this, &exchange](int position) { progress.update(position, exchange.presetRetries); });
    connect(&exchange, &PresetExchange::finished, this, &CommandRunner::exchangeFinished);
    connect(&interruptGuard, &InterruptGuard::interrupted, this, &CommandRunner::finish);
}

CommandRunner::~CommandRunner() = default;

int CommandRunner::run()
{
    if (options.command == CommandLine::Command::ListPorts)
        return listPorts();
    QString error;
    if (!checkFile(error) || !choosePorts(error)) {
        printLine(stderr, error);
        return BadUsage;
    }
    link.port.setReceiver(connection.get());
    connectDevice();
    if (!finished)
        loop.exec();
    progress.end(exitCode == Done);
    printLine(exitCode == Done ? stdout : stderr, summary);
    return exitCode;
}

int CommandRunner::listPorts()
{
    const QStringList inputs = DeviceLists::inputs(link.port);
    const QStringList outputs = DeviceLists::outputs(link.port);
    if (const QString none = DeviceLists::noSystemText(link.port, inputs, outputs);
        !none.isEmpty()) {
        printLine(stderr, none);
        return Failed;
    }
    QString text = tr("MIDI input ports (--in):") + QLatin1Char('\n');
    for (int device = 0; device < inputs.size(); ++device)
        text += QStringLiteral("  %1  %2\n").arg(device).arg(inputs[device]);
    text += tr("MIDI output ports (--out):") + QLatin1Char('\n');
    for (int device = 0; device < outputs.size(); ++device)
        text += QStringLiteral("  %1  %2\n").arg(device).arg(outputs[device]);
    std::fputs(text.toLocal8Bit().constData(), stdout);
    return Done;
}

bool CommandRunner::choosePorts(QString& error)
{
    const QStringList inputs = DeviceLists::inputs(link.port);
    const QStringList outputs = DeviceLists::outputs(link.port);
    if (error = DeviceLists::noSystemText(link.port, inputs, outputs); !error.isEmpty())
        return false;
    const auto [in, out] =
        PortMatcher::choosePair(inputs, outputs, options.inPort, options.outPort);
    if (in.device < 0 || out.device < 0) {
        error = in.device < 0 ? in.error : out.error;
        return false;
    }
    inputDevice = in.device;
    outputDevice = out.device;
    inputName = inputs[inputDevice];
    outputName = outputs[outputDevice];
    return true;
}

// Before anything is sent: a restore's file is read and checked whole, a backup's place must
// take a file.
bool CommandRunner::checkFile(QString& error)
{
    if (options.command == CommandLine::Command::RestorePresets) {
        if (PresetFile::read(options.file, connection->exchange.presetStore, error))
            return true;
        error =
            tr("Nothing was sent: %1. Restore from a file that --backup-presets wrote.").arg(error);
        return false;
    }
    if (options.command == CommandLine::Command::BackupPresets &&
        !PresetFile::writable(options.file, error)) {
        error = tr("Nothing was sent: %1. Choose a file in a folder you can write to.").arg(error);
        return false;
    }
    return true;
}

void CommandRunner::connectDevice()
{
    if (connection->open(inputDevice, outputDevice, inputName, outputName) !=
        DeviceConnection::OpenResult::Opened) {
        finish(Failed, connection->refusal());
        return;
    }
    progress.note(
        tr("Connecting to the Kelvane+: input \"%1\", output \"%2\"").arg(inputName, outputName));
}

void CommandRunner::identified()
{
    if (working)
        return;
    progress.note(tr("Kelvane+ serial number %1, firmware %2")
                      .arg(link.serialText, DeviceLink::versionDisplayText(link.firmwareVersion)));
    working = true;
    startWork();
}

// The connection keeps asking, as the window does; the command line gives up when nothing at
// all has answered for the give-up time.
void CommandRunner::identifyUnanswered(bool givenUp)
{
    if (!givenUp || working || finished)
        return;
    finish(Failed, tr("No answer from the Kelvane+ on \"%1\" and \"%2\". Check that it is "
                      "connected and switched on, and that these are its ports "
                      "(--list-ports).")
                       .arg(inputName, outputName));
}

void CommandRunner::startWork()
{
    const PresetExchange& exchange = connection->exchange;
    const auto presetsDone = [&exchange] {
        return InterruptGuard::Done{exchange.bankIndex * PresetStore::ProgramsPerBank +
                                        exchange.programIndex,
                                    PresetStore::Programs};
    };
    switch (options.command) {
    case CommandLine::Command::Update:
        interruptGuard.setWork(InterruptGuard::Work::Update, {}, [this] {
            return InterruptGuard::Done{connection->transfer.progressCount,
                                        FirmwareTransfer::ProgressTotal};
        });
        progress.note(tr("Installing firmware %1 on the Kelvane+ (it now runs %2)")
                          .arg(FirmwareTransfer::imageVersionText(),
                               DeviceLink::versionDisplayText(link.firmwareVersion)));
        progress.begin(tr("Updating the firmware"), FirmwareTransfer::ProgressTotal,
                       FirmwareTransfer::TimeScale);
        if (!connection->startUpdate())
            finish(Failed, DeviceConnection::imageUnreadableText());
        break;
    case CommandLine::Command::BackupPresets:
        interruptGuard.setWork(InterruptGuard::Work::Backup, options.file, presetsDone);
        progress.begin(tr("Reading the presets"), PresetStore::Programs);
        connection->startExchange(true);
        break;
    case CommandLine::Command::RestorePresets:
        interruptGuard.setWork(InterruptGuard::Work::Restore, options.file, presetsDone);
        progress.begin(tr("Restoring the presets"), PresetStore::Programs);
        connection->startExchange(false);
        break;
    default:
        finish(BadUsage, CommandLine::helpText());
        break;
    }
}

void CommandRunner::exchangeFinished(PresetExchange::Outcome outcome)
{
    const QString text = connection->exchange.outcomeText(outcome);
    if (outcome != PresetExchange::Outcome::Complete) {
        finish(Failed, text);
        return;
    }
    if (options.command == CommandLine::Command::RestorePresets) {
        finish(Done, tr("%1: the presets of %2 are on the Kelvane+").arg(text, options.file));
        return;
    }
    QString error;
    if (!PresetFile::write(options.file, connection->exchange.presetStore, error)) {
        finish(Failed, tr("The presets were read, but %1. Run the backup again with a file you "
                          "can write.")
                           .arg(error));
        return;
    }
    finish(Done, tr("%1: the %2 presets are saved in %3")
                     .arg(text)
                     .arg(PresetStore::Programs)
                     .arg(options.file));
}

// The end of the work closes the ports, as the end of the window's exchange does.
void CommandRunner::finish(int code, const QString& text)
{
    if (finished)
        return;
    finished = true;
    exitCode = code;
    summary = text;
    connection->logWork(text);
    connection->close();
    loop.exit(code);
}
