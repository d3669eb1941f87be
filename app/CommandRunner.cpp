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
    : options(chosen), exchange(std::make_unique<PresetExchange>(link)),
      progress(ProgressReporter::forStandardError())
{
    transfer.setReplyTimeout(options.replyTimeoutMs);
    exchange->setReplyTimeout(options.replyTimeoutMs);
    identifyWatch.setTimeout(options.replyTimeoutMs);
    connect(&identifyWatch, &ReplyWatch::silent, this, &CommandRunner::identifyUnanswered);
    connect(&transfer, &FirmwareTransfer::progressed, this,
            [this](std::int32_t count) { progress.update(count, link.retryCount); });
    connect(&transfer, &FirmwareTransfer::succeeded, this,
            [this](std::int32_t retries) { finish(Done, FirmwareTransfer::successText(retries)); });
    connect(&transfer, &FirmwareTransfer::stoppedAnswering, this, [this] {
        finish(Failed, tr("The Kelvane+ stopped answering during the update. Check the cable and "
                          "the MIDI ports, switch the instrument off and on, and run the update "
                          "again."));
    });
    connect(exchange.get(), &PresetExchange::progressed, this,
            [this](int position) { progress.update(position, exchange->presetRetries); });
    connect(exchange.get(), &PresetExchange::finished, this, &CommandRunner::exchangeFinished);
}

// The ports close before the link and the work that use them go.
CommandRunner::~CommandRunner()
{
    link.port.close();
}

int CommandRunner::run()
{
    if (options.command == CommandLine::Command::ListPorts)
        return listPorts();
    QString error;
    if (!checkFile(error) || !choosePorts(error)) {
        printLine(stdout, error);
        return BadUsage;
    }
    link.port.setReceiver(this);
    connectDevice();
    if (!finished)
        loop.exec();
    progress.end();
    printLine(stdout, summary);
    return exitCode;
}

int CommandRunner::listPorts()
{
    const QStringList inputs = DeviceLists::inputs(link.port);
    const QStringList outputs = DeviceLists::outputs(link.port);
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
    const PortMatcher::Choice in =
        PortMatcher::choose(inputs, options.inPort, QStringLiteral("--in"));
    const PortMatcher::Choice out =
        PortMatcher::choose(outputs, options.outPort, QStringLiteral("--out"));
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
        if (PresetFile::read(options.file, exchange->presetStore, error))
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
    // The same lock as the window's: one updater per instrument, whichever kind it is.
    if (!portLock.acquire(
            {{QStringLiteral("in"), inputName}, {QStringLiteral("out"), outputName}})) {
        finish(Failed, portLock.refusal());
        return;
    }
    if (!link.openPorts(inputDevice, outputDevice)) {
        link.port.close();
        finish(Failed, tr("Cannot open the MIDI ports \"%1\" and \"%2\". Close other programs "
                          "that use them, and check them with --list-ports.")
                           .arg(inputName, outputName));
        return;
    }
    progress.note(
        tr("Connecting to the Kelvane+: input \"%1\", output \"%2\"").arg(inputName, outputName));
    link.sendIdentify();
    identifyWatch.expect();
}

bool CommandRunner::event(QEvent* event)
{
    ReplyResult result = ReplyResult::None;
    if (!link.decodeEvent(event, result))
        return QObject::event(event);
    dispatch(result);
    return true;
}

void CommandRunner::dispatch(ReplyResult result)
{
    if (finished)
        return;
    if (result == ReplyResult::DeviceInfo) {
        identified();
        return;
    }
    transfer.handleReply(result);
    exchange->handleReply(result);
}

void CommandRunner::identified()
{
    if (working)
        return;
    identifyWatch.answered();
    progress.note(tr("Kelvane+ serial number %1, firmware %2")
                      .arg(link.serialText, DeviceLink::versionDisplayText(link.firmwareVersion)));
    working = true;
    startWork();
}

// The identify request goes again, as the window does, for a connection that is still being
// made; after as many resends as the work allows, nothing answers.
void CommandRunner::identifyUnanswered(int inARow)
{
    if (working || finished)
        return;
    if (inARow > FirmwareTransfer::MaxSilentResends) {
        finish(Failed, tr("No answer from the Kelvane+ on \"%1\" and \"%2\". Check that it is "
                          "connected and switched on, and that these are its ports "
                          "(--list-ports).")
                           .arg(inputName, outputName));
        return;
    }
    link.sendIdentify();
    identifyWatch.expect();
}

void CommandRunner::startWork()
{
    switch (options.command) {
    case CommandLine::Command::Update:
        progress.begin(tr("Updating the firmware"), FirmwareTransfer::ProgressTotal,
                       FirmwareTransfer::TimeScale);
        if (!transfer.start())
            finish(Failed, tr("The built-in firmware image cannot be read; nothing was sent. "
                              "Install the program again."));
        break;
    case CommandLine::Command::BackupPresets:
        progress.begin(tr("Reading the presets"), PresetStore::Programs);
        exchange->start(true);
        break;
    case CommandLine::Command::RestorePresets:
        progress.begin(tr("Restoring the presets"), PresetStore::Programs);
        exchange->start(false);
        break;
    default:
        finish(BadUsage, CommandLine::helpText());
        break;
    }
}

void CommandRunner::exchangeFinished(PresetExchange::Outcome outcome)
{
    const QString text = exchange->outcomeText(outcome);
    if (outcome != PresetExchange::Outcome::Complete) {
        finish(Failed, text);
        return;
    }
    if (options.command == CommandLine::Command::RestorePresets) {
        finish(Done, tr("%1: the presets of %2 are on the Kelvane+").arg(text, options.file));
        return;
    }
    QString error;
    if (!PresetFile::write(options.file, exchange->presetStore, error)) {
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
    identifyWatch.stop();
    transfer.abandon();
    exchange->stop();
    link.port.close();
    loop.exit(code);
}
