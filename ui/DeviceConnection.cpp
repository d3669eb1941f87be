#include "DeviceConnection.h"

#include "DeviceLists.h"
#include "MidiEvent.h"
#include "TimerReplyClock.h"

#include <QCoreApplication>

namespace
{
constexpr int IdentifyWireBytes = Protocol::IdentifyLength + Protocol::ShortReplyLength;
}

DeviceConnection::DeviceConnection(DeviceLink& deviceLink, SessionLog::Origin origin,
                                   QObject* parent)
    : DeviceConnection(deviceLink, origin, std::make_unique<TimerReplyClock>(), parent)
{
}

DeviceConnection::DeviceConnection(DeviceLink& deviceLink, SessionLog::Origin origin,
                                   std::unique_ptr<ReplyClock> replyClock, QObject* parent)
    : QObject(parent), link(deviceLink), watch(std::move(replyClock)), origin_(origin)
{
    connect(&watch, &ReplyWatch::silent, this, &DeviceConnection::onSilent);
    connect(&transfer, &FirmwareTransfer::succeeded, this, &DeviceConnection::transferSucceeded);
    connect(&exchange, &PresetExchange::finished, this, &DeviceConnection::exchangeFinished);
    presence_.setInterval(PresenceIntervalMs);
    connect(&presence_, &QTimer::timeout, this, &DeviceConnection::checkPresence);
}

// The ports close before the work that uses them and the lock go.
DeviceConnection::~DeviceConnection()
{
    link.port.close();
}

DeviceConnection::OpenResult DeviceConnection::open(int inputDevice, int outputDevice,
                                                    const QString& inputName,
                                                    const QString& outputName)
{
    close();
    refusal_.clear();
    // One updater per instrument, whichever kind it is.
    const std::vector<PortLock::Port> ports =
        PortLock::ports(link.port, inputDevice, inputName, outputDevice, outputName);
    if (!portLock.acquire(ports)) {
        refusal_ = portLock.refusal();
        return OpenResult::Refused;
    }
    if (!link.openPorts(inputDevice, outputDevice)) {
        // The side that did open would stay held, and its input live, while nothing is connected.
        link.port.close();
        portLock.release();
        refusal_ = QCoreApplication::translate(
                       "MainWindow",
                       "The MIDI ports \"%1\" and \"%2\" could not be opened.\n\nAnother program "
                       "may be using them: close it and try again. Or unplug the Kelvane+, plug "
                       "it in again and wait a moment.")
                       .arg(inputName, outputName);
        return OpenResult::Refused;
    }
    counts_ = {};
    // Round trips of another link say nothing about this one.
    watch.forgetRoundTrips();
    inputName_ = inputName;
    outputName_ = outputName;
    presenceMisses_ = 0;
    presence_.start();
    stage_ = Stage::Identifying;
    sendIdentify();
    return OpenResult::Opened;
}

void DeviceConnection::close()
{
    beginAfterResync_ = false;
    presence_.stop();
    link.port.close();
    portLock.release();
    stage_ = Stage::Closed;
    exchange.stop();
    transfer.abandon();
    watch.stop();
}

bool DeviceConnection::startUpdate()
{
    // The window gives Update back on the instrument's status 0 while a transfer runs; pressing
    // it then starts the transfer again from its first block.
    // Update may be pressed again while the version is read back, too.
    if (stage_ != Stage::Ready && stage_ != Stage::ReadingBack &&
        !(working() && transfer.running()))
        return false;
    counts_ = {};
    watch.beginWork();
    if (watch.waiting()) {
        // An answer is still due: it must not be taken for the first block's.
        if (!transfer.load())
            return false;
        beginAfterResync_ = true;
        keepIdentity();
        resync();
        beginLog(SessionLog::Work::Update);
        return true;
    }
    if (!transfer.start())
        return false;
    stage_ = Stage::Working;
    beginLog(SessionLog::Work::Update);
    return true;
}

bool DeviceConnection::startExchange(bool store)
{
    if (stage_ != Stage::Ready)
        return false;
    counts_ = {};
    watch.beginWork();
    stage_ = Stage::Working;
    beginLog(store ? SessionLog::Work::Backup : SessionLog::Work::Restore);
    exchange.start(store);
    return true;
}

void DeviceConnection::beginLog(SessionLog::Work work)
{
    loggedWork_ = work;
    workStarted_ = QDateTime::currentDateTime();
    workClock_.start();
}

void DeviceConnection::logWork(const QString& finalText)
{
    if (!loggedWork_)
        return;
    SessionLog::Entry entry;
    entry.work = *loggedWork_;
    entry.origin = origin_;
    entry.started = workStarted_;
    entry.inputPort = inputName_;
    entry.outputPort = outputName_;
    entry.serial = identity_.serialText;
    entry.instrumentVersion = DeviceLink::versionDisplayText(identity_.firmwareVersion);
    if (entry.work == SessionLog::Work::Update) {
        entry.mode = identity_.splitMode ? QStringLiteral("blocks in parts")
                                         : QStringLiteral("whole blocks");
        entry.firmwareSent = FirmwareTransfer::imageVersionText();
        // Every resend counts as a retry beside the rejections.
        entry.retries.rejections = link.retryCount - counts_.resends;
    }
    entry.durationMs = workClock_.elapsed();
    entry.messagesSent = static_cast<std::int64_t>(link.messagesSent);
    entry.retries.timeouts = counts_.timeouts;
    entry.retries.lateRepliesDropped = counts_.lateRepliesDropped;
    entry.finalText = finalText;
    loggedWork_.reset();
    SessionLog::append(entry);
}

void DeviceConnection::readBack()
{
    if (stage_ != Stage::Ready)
        return;
    stage_ = Stage::ReadingBack;
    sendIdentify();
}

QString DeviceConnection::imageUnreadableText()
{
    return QCoreApplication::translate(
        "MainWindow",
        "The built-in firmware image cannot be read; nothing was sent. Install the program again.");
}

bool DeviceConnection::takeEvent(QEvent* event)
{
    ReplyResult result = ReplyResult::None;
    if (!link.decodeEvent(event, result))
        return false;
    dispatch(result);
    return true;
}

bool DeviceConnection::event(QEvent* event)
{
    return takeEvent(event) || QObject::event(event);
}

void DeviceConnection::dispatch(ReplyResult result)
{
    switch (result) {
    case ReplyResult::DeviceInfo:
        presenceMisses_ = 0;
        onDeviceInfo();
        return;
    case ReplyResult::Reply43Zero:
        emit statusZero();
        return;
    case ReplyResult::BlockAck24:
    case ReplyResult::BlockAck25:
    case ReplyResult::BlockNack512:
    case ReplyResult::BlockNack256:
    case ReplyResult::PresetData:
    case ReplyResult::PresetAck:
        break;
    default:
        return;
    }
    // An answer to what was sent: both ports are there, whatever a look at a busy system said.
    presenceMisses_ = 0;
    // It answers a message sent before the identify request: a late reply.
    if (stage_ == Stage::Resyncing) {
        ++counts_.lateRepliesDropped;
        watch.lateReply();
        return;
    }
    transfer.handleReply(result);
    exchange.handleReply(result);
}

void DeviceConnection::onDeviceInfo()
{
    switch (stage_) {
    case Stage::Identifying:
        watch.answered();
        stage_ = Stage::Ready;
        keepIdentity();
        emit identified();
        return;
    case Stage::ReadingBack:
        watch.answered();
        stage_ = Stage::Ready;
        keepIdentity();
        emit deviceInfo();
        return;
    case Stage::Working:
    case Stage::Resyncing:
        break;
    case Stage::Closed:
    case Stage::Ready:
        keepIdentity();
        emit deviceInfo();
        return;
    case Stage::Stopped:
        restoreIdentity();
        return;
    }
    // During the work nothing the work uses or the window shows changes, unless another
    // instrument has answered.
    const bool same = sameInstrument();
    restoreIdentity();
    if (!same) {
        stopWork(WorkStop::Reason::OtherInstrument);
        return;
    }
    if (stage_ != Stage::Resyncing)
        return;
    // The identify reply answers the last message sent: whatever was outstanding before it was
    // lost or has been dropped, so it can go again.
    watch.resolved();
    stage_ = Stage::Working;
    startWork();
}

// A reply may have come in while the timer ran out: it is not a silence.
void DeviceConnection::onSilent()
{
    QCoreApplication::sendPostedEvents(nullptr, MidiEvent::EventType);
    if (watch.waiting())
        return;
    switch (stage_) {
    case Stage::Identifying:
        watch.countSilence();
        // The window keeps asking, so an instrument switched on late still answers.
        sendIdentify();
        emit stillConnecting(watch.givenUp());
        return;
    case Stage::ReadingBack:
        watch.countSilence();
        // The instrument may be restarting on its new firmware; it is asked until the give-up
        // time, and then the version shown stays as it was.
        if (watch.givenUp()) {
            watch.stop();
            stage_ = Stage::Ready;
            return;
        }
        sendIdentify();
        return;
    case Stage::Working:
    case Stage::Resyncing:
        ++counts_.timeouts;
        watch.countSilence();
        if (watch.givenUp()) {
            stopWork(WorkStop::Reason::Silent);
            return;
        }
        resync();
        return;
    case Stage::Closed:
    case Stage::Ready:
    case Stage::Stopped:
        return;
    }
}

void DeviceConnection::resync()
{
    stage_ = Stage::Resyncing;
    sendIdentify();
}

void DeviceConnection::sendIdentify()
{
    link.sendIdentify();
    watch.expect(IdentifyWireBytes);
}

// After a resynchronization: the transfer that was waiting to start begins, whatever was
// outstanding goes again.
void DeviceConnection::startWork()
{
    if (beginAfterResync_) {
        beginAfterResync_ = false;
        transfer.begin();
        return;
    }
    ++counts_.resends;
    if (exchange.running())
        exchange.resendOutstanding();
    else
        transfer.resendOutstanding();
}

void DeviceConnection::stopWork(WorkStop::Reason reason)
{
    const bool exchanging = exchange.running();
    beginAfterResync_ = false;
    watch.stop();
    stage_ = Stage::Stopped;
    if (exchanging) {
        exchange.giveUp(reason);
        return;
    }
    if (!transfer.running()) {
        emit portsGone(reason);
        return;
    }
    transfer.abandon();
    emit updateStopped(reason);
}

// Sends to a vanished port go nowhere and nothing answers; without this the user would wait for
// the give-up time and then be told to check the cable.
void DeviceConnection::checkPresence()
{
    if (DeviceLists::inputs(link.port).contains(inputName_) &&
        DeviceLists::outputs(link.port).contains(outputName_)) {
        presenceMisses_ = 0;
        return;
    }
    if (++presenceMisses_ < PresenceMissesToGo)
        return;
    presence_.stop();
    const WorkStop::Reason reason =
        systemGone() ? WorkStop::Reason::SystemStopped : WorkStop::Reason::PortsGone;
    if (exchange.running()) {
        // Its end closes the ports; nothing is sent while its box is open.
        stage_ = Stage::Stopped;
        exchange.giveUp(reason);
        close();
        return;
    }
    const bool updating = transfer.running();
    close();
    if (updating)
        emit updateStopped(reason);
    else
        emit portsGone(reason);
}

// No MIDI system left at all: the system went away, not only the instrument. With another
// system still running (ALSA beside a stopped JACK server) this cannot be told apart, and the
// instrument is said to be disconnected.
bool DeviceConnection::systemGone()
{
    return !DeviceLists::noSystemText(link.port, DeviceLists::inputs(link.port),
                                      DeviceLists::outputs(link.port))
                .isEmpty();
}

void DeviceConnection::transferSucceeded()
{
    stage_ = Stage::Ready;
}

void DeviceConnection::exchangeFinished()
{
    if (stage_ == Stage::Working || stage_ == Stage::Resyncing)
        stage_ = Stage::Ready;
}

bool DeviceConnection::sameInstrument() const
{
    return link.serialNumber == identity_.serialNumber && link.splitMode == identity_.splitMode;
}

void DeviceConnection::keepIdentity()
{
    identity_ = {link.serialNumber, link.firmwareVersion, link.serialText, link.splitMode};
}

void DeviceConnection::restoreIdentity()
{
    link.serialNumber = identity_.serialNumber;
    link.firmwareVersion = identity_.firmwareVersion;
    link.serialText = identity_.serialText;
    link.splitMode = identity_.splitMode;
}
