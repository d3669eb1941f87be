#include "DeviceConnection.h"

#include "DeviceLists.h"
#include "MidiEvent.h"
#include "TimerReplyClock.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QStringList>

DeviceConnection::DeviceConnection(DeviceLink& deviceLink, SessionLog::Origin origin,
                                   QObject* parent)
    : DeviceConnection(deviceLink, origin, std::make_unique<TimerReplyClock>(), parent)
{
}

DeviceConnection::DeviceConnection(DeviceLink& deviceLink, SessionLog::Origin origin,
                                   std::unique_ptr<ReplyClock> replyClock, QObject* parent)
    : DeviceConnection(deviceLink, origin, std::move(replyClock),
                       std::make_unique<TimerReplyClock>(), parent)
{
}

DeviceConnection::DeviceConnection(DeviceLink& deviceLink, SessionLog::Origin origin,
                                   std::unique_ptr<ReplyClock> replyClock,
                                   std::unique_ptr<ReplyClock> presenceClock, QObject* parent)
    : QObject(parent), link(deviceLink), watch(std::move(replyClock)), portLock(origin),
      presence_(std::move(presenceClock)), origin_(origin)
{
    connect(&watch, &ReplyWatch::silent, this, &DeviceConnection::onSilent);
    connect(&transfer, &FirmwareTransfer::succeeded, this, [this] {
        core_.transferSucceeded();
        restartLooks_ = RestartLimitMs / PresenceIntervalMs;
    });
    connect(&exchange, &PresetExchange::finished, this, [this] { core_.exchangeFinished(); });
    connect(&transfer, &FirmwareTransfer::fenceNeeded, this, [this] { core_.fenceNeeded(); });
    connect(&exchange, &PresetExchange::fenceNeeded, this, [this] { core_.fenceNeeded(); });
    connect(&transfer, &FirmwareTransfer::rejectedTooOften, this,
            [this] { core_.stopWork(WorkStop::Reason::BlockRejected); });
    presence_->onExpiry([this] {
        presence_->arm(PresenceIntervalMs);
        checkPresence();
    });
}

// The ports close before the work that uses them and the lock go.
DeviceConnection::~DeviceConnection()
{
    link.port.close();
    releaseLog(QString());
}

DeviceConnection::OpenResult DeviceConnection::open(int inputDevice, int outputDevice,
                                                    const QString& inputName,
                                                    const QString& outputName)
{
    close();
    refusal_ = {};
    inputName_ = inputName;
    outputName_ = outputName;
    // One updater per instrument, whichever kind it is.
    const std::vector<PortLock::Port> ports =
        PortLock::ports(link.port, inputDevice, inputName, outputDevice, outputName);
    if (!portLock.acquire(ports)) {
        refusal_ = [text = portLock.refusal()] { return text; };
        return OpenResult::Refused;
    }
    if (!link.openPorts(inputDevice, outputDevice))
        return refuseOpen([inputName, outputName] {
            return QCoreApplication::translate(
                       "MainWindow",
                       "The MIDI ports \"%1\" and \"%2\" could not be opened.\n\nAnother program "
                       "may be using them: close it and try again. Or unplug the Kelvane+, plug "
                       "it in again and wait a moment.")
                .arg(inputName, outputName);
        });
    if (otherWriterFound())
        return refuseOpen([this, outputName] { return otherWriterRefusal(outputName); });
    presenceMisses_ = 0;
    away_ = false;
    awayTold_ = false;
    systemLost_ = false;
    restartLooks_ = 0;
    sendsFailedSeen_ = link.sendsFailed;
    presence_->arm(PresenceIntervalMs);
    core_.opened();
    return OpenResult::Opened;
}

void DeviceConnection::close()
{
    releaseLog(QString());
    away_ = false;
    awayTold_ = false;
    restartLooks_ = 0;
    presence_->disarm();
    link.port.close();
    portLock.release();
    core_.closed();
}

bool DeviceConnection::startUpdate()
{
    // The window gives Update back on the instrument's status 0 while a transfer runs; pressing
    // it then starts the transfer again from its first block.
    // Update may be pressed again while the version is read back, too.
    if (!core_.mayStartUpdate())
        return false;
    core_.beginWork();
    restartLooks_ = 0;
    if (watch.waiting()) {
        // An answer is still due: it must not be taken for the first block's.
        if (!transfer.load())
            return false;
        keepIdentity();
        beginLog(SessionLog::Work::Update);
        core_.beginUpdateAfterResync();
        return true;
    }
    // Before the first message goes: the entry counts it.
    beginLog(SessionLog::Work::Update);
    if (!transfer.start()) {
        loggedWork_.reset();
        return false;
    }
    core_.workStarted();
    return true;
}

bool DeviceConnection::startExchange(bool store)
{
    if (stage() != Stage::Ready)
        return false;
    core_.beginWork();
    core_.workStarted();
    restartLooks_ = 0;
    beginLog(store ? SessionLog::Work::Backup : SessionLog::Work::Restore);
    exchange.start(store);
    return true;
}

void DeviceConnection::beginLog(SessionLog::Work work)
{
    releaseLog(QString());
    loggedWork_ = work;
    workStarted_ = QDateTime::currentDateTime();
    workClock_.start();
    messagesAtStart_ = link.messagesSent;
}

void DeviceConnection::setLogFile(const QString& file)
{
    logFile_ = file.isEmpty() ? QString() : QFileInfo(file).absoluteFilePath();
}

SessionLog::Entry DeviceConnection::logEntry(SessionLog::Work work) const
{
    SessionLog::Entry entry;
    entry.work = work;
    entry.origin = origin_;
    entry.inputPort = inputName_;
    entry.outputPort = outputName_;
    if (work == SessionLog::Work::Backup || work == SessionLog::Work::Restore)
        entry.file = logFile_;
    return entry;
}

RetryCauses DeviceConnection::retryCauses() const
{
    return {link.retryCount - counts().resends, counts().resends};
}

void DeviceConnection::logWork(const LogLanguage::Text& finalText)
{
    if (!loggedWork_)
        return;
    SessionLog::Entry entry = logEntry(*loggedWork_);
    entry.started = workStarted_;
    entry.serial = identity_.serialText;
    entry.instrumentVersion = DeviceLink::versionDisplayText(identity_.firmwareVersion);
    if (entry.work == SessionLog::Work::Update) {
        entry.mode = identity_.splitMode ? QStringLiteral("blocks in parts")
                                         : QStringLiteral("whole blocks");
        entry.firmwareSent = FirmwareTransfer::imageVersionText();
        const RetryCauses causes = retryCauses();
        entry.retries.rejections = causes.rejected;
        entry.retries.resends = causes.resent;
    }
    entry.durationMs = workClock_.elapsed();
    entry.messagesSent = static_cast<std::int64_t>(link.messagesSent - messagesAtStart_);
    entry.retries.timeouts = counts().timeouts;
    entry.retries.lateRepliesDropped = counts().lateRepliesDropped;
    entry.fences = ledger.counts().fences;
    entry.shiftsFound = ledger.counts().shiftsFound;
    entry.messagesSentAgain = ledger.counts().messagesAgain;
    entry.finalText = LogLanguage::english(finalText);
    loggedWork_.reset();
    // An update that took is followed by the question what the instrument now runs.
    if (entry.work == SessionLog::Work::Update && stage() == Stage::Ready) {
        heldEntry_ = entry;
        return;
    }
    SessionLog::append(entry);
}

void DeviceConnection::logNotBegun(SessionLog::Work work, const LogLanguage::Text& finalText)
{
    releaseLog(QString());
    SessionLog::Entry entry = logEntry(work);
    entry.ran = false;
    entry.finalText = LogLanguage::english(finalText);
    SessionLog::append(entry);
}

void DeviceConnection::releaseLog(const QString& readBackVersion)
{
    if (!heldEntry_)
        return;
    heldEntry_->readBackVersion = readBackVersion;
    SessionLog::append(*heldEntry_);
    heldEntry_.reset();
}

bool DeviceConnection::readBack()
{
    return core_.readBack();
}

QString DeviceConnection::updateStopText(WorkStop::Reason reason) const
{
    return stopText(reason, WorkStop::Work::Update);
}

QString DeviceConnection::stopText(WorkStop::Reason reason, WorkStop::Work work) const
{
    return WorkStop::text(reason, work, {transfer.rejectedAddress(), otherWriters_});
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
    // An answer to what was sent: both ports are there, whatever a look at a busy system said.
    if (result == ReplyResult::DeviceInfo || SessionCore::isWorkReply(result))
        presenceMisses_ = 0;
    core_.dispatch(result);
    return true;
}

bool DeviceConnection::event(QEvent* event)
{
    return takeEvent(event) || QObject::event(event);
}

// A reply may have come in while the timer ran out: it is not a silence.
void DeviceConnection::onSilent()
{
    QCoreApplication::sendPostedEvents(nullptr, MidiEvent::EventType);
    core_.silence();
}

void DeviceConnection::sendIdentify()
{
    link.sendIdentify();
}

void DeviceConnection::onReadBackEnded(bool answered)
{
    releaseLog(answered ? DeviceLink::versionDisplayText(identity_.firmwareVersion) : QString());
    emit readBackEnded(answered);
}

void DeviceConnection::onExchangeStopped(StopReason reason)
{
    exchange.giveUp(reason, {0, otherWriters_});
}

// Sends to a vanished port go nowhere and nothing answers; without this the user would wait for
// the give-up time and then be told to check the cable.
void DeviceConnection::checkPresence()
{
    if (stopForOtherWriter())
        return;
    const bool listed = DeviceLists::inputs(link.port).contains(inputName_) &&
                        DeviceLists::outputs(link.port).contains(outputName_);
    if (followReturn(listed))
        return;
    if (listed) {
        presenceMisses_ = 0;
        return;
    }
    if (++presenceMisses_ < PresenceMissesToGo)
        return;
    presence_->disarm();
    const WorkStop::Reason reason =
        systemGone() ? WorkStop::Reason::SystemStopped : WorkStop::Reason::PortsGone;
    if (exchange.running()) {
        // Its end closes the ports; nothing is sent while its box is open.
        core_.exchangeLost();
        exchange.giveUp(reason, {0, otherWriters_});
        close();
        return;
    }
    const bool updating = transfer.running();
    const bool readingBack = stage() == Stage::ReadingBack;
    close();
    // The update took; only what the instrument now runs is not known.
    if (readingBack)
        emit readBackEnded(false);
    if (updating)
        emit updateStopped(reason);
    else
        emit portsGone(reason);
}

// Ports that vanish and come back under the same names are new ports: what was connected to
// the old ones reaches nothing. A send the port refused, or a look that missed them with no
// answer since, says they went; the next look that lists them again takes them anew. Only a
// refused send closes them meanwhile: a busy system's look may miss a port that still answers.
// True when this look has been dealt with.
bool DeviceConnection::followReturn(bool listed)
{
    if (restartLooks_ > 0 && presenceMisses_ == 0 && !away_)
        --restartLooks_;
    const bool refused = link.sendsFailed != sendsFailedSeen_;
    sendsFailedSeen_ = link.sendsFailed;
    if (!mayReturn())
        return false;
    if (listed) {
        if (!away_ && !refused && presenceMisses_ == 0) {
            // An answer came meanwhile: they had not gone.
            tellBack();
            return false;
        }
        presenceMisses_ = 0;
        if (!takePortsAgain())
            goAway();
        return true;
    }
    // A MIDI system that stopped is no instrument restarting: ports of the same names on a
    // server started anew are not taken for its.
    if (systemGone()) {
        systemLost_ = true;
        return false;
    }
    if (presenceMisses_ + 1 >= awayLooksAllowed())
        return false;
    ++presenceMisses_;
    if (refused)
        goAway();
    if (refused || presenceMisses_ > 1)
        tellAway();
    return true;
}

bool DeviceConnection::mayReturn() const
{
    return !systemLost_ &&
           (working() || stage() == Stage::ReadingBack || restartLooks_ > 0 || away_);
}

// Back within the presence window during the work; within the restart limit after an update.
int DeviceConnection::awayLooksAllowed() const
{
    return restartLooks_ > 0 ? RestartLimitMs / PresenceIntervalMs : PresenceMissesToGo;
}

// Nothing is sent to ports that are not there, and their silence is no instrument's.
void DeviceConnection::goAway()
{
    away_ = true;
    link.port.close();
    watch.stop();
}

void DeviceConnection::tellAway()
{
    if (awayTold_)
        return;
    awayTold_ = true;
    emit portsAway();
}

void DeviceConnection::tellBack()
{
    if (!awayTold_)
        return;
    awayTold_ = false;
    emit portsBack();
}

bool DeviceConnection::takePortsAgain()
{
    const int input = static_cast<int>(DeviceLists::inputs(link.port).indexOf(inputName_));
    const int output = static_cast<int>(DeviceLists::outputs(link.port).indexOf(outputName_));
    if (input < 0 || output < 0 || !link.openPorts(input, output)) {
        link.port.close();
        return false;
    }
    sendsFailedSeen_ = link.sendsFailed;
    away_ = false;
    tellBack();
    core_.portsReturned();
    return true;
}

QString DeviceConnection::awayText() const
{
    if (restartLooks_ > 0)
        return QCoreApplication::translate("MainWindow",
                                           "The Kelvane+ is restarting on its new firmware. "
                                           "Waiting up to %1 s for it to come back…")
            .arg(RestartLimitMs / 1000);
    return QCoreApplication::translate("MainWindow",
                                       "The Kelvane+'s MIDI ports went away. Waiting up to %1 s "
                                       "for them to come back; leave it connected…")
        .arg(PresenceMissesToGo * PresenceIntervalMs / 1000);
}

QString DeviceConnection::backText()
{
    return QCoreApplication::translate("MainWindow",
                                       "The Kelvane+ is back; the connection goes on.");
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

// Replies carry no message number: with a second sender on the instrument's input, its answers
// would be taken for answers to ours. The MIDI system knows who writes to that port.
bool DeviceConnection::otherWriterFound()
{
    QStringList names;
    for (const std::basic_string<WCHAR>& writer : link.port.otherWriters())
        names << (writer.empty()
                      ? QStringLiteral("?")
                      : QString::fromUtf16(reinterpret_cast<const char16_t*>(writer.c_str()),
                                           static_cast<qsizetype>(writer.size())));
    otherWriters_ = names.join(QStringLiteral(", "));
    return !names.isEmpty();
}

// Before the connection counts as made: nothing is sent to an instrument another program writes
// to.
QString DeviceConnection::otherWriterRefusal(const QString& outputName) const
{
    return QCoreApplication::translate(
               "MainWindow",
               "Another program (%1) is connected to the Kelvane+'s MIDI input \"%2\" and may "
               "send to it. The instrument would answer that program as well, and its answers "
               "would be taken for answers to the updater, so nothing was sent.\n\nClose that "
               "program or disconnect it from the port, then connect again.")
        .arg(otherWriters_, outputName);
}

// A side that did open would stay held, and its input live, while nothing is connected.
DeviceConnection::OpenResult DeviceConnection::refuseOpen(const LogLanguage::Text& refusal)
{
    link.port.close();
    portLock.release();
    refusal_ = refusal;
    return OpenResult::Refused;
}

// As often as the ports are looked for: a program connected during the work ends it.
bool DeviceConnection::stopForOtherWriter()
{
    if (!working() || !otherWriterFound())
        return false;
    core_.stopWork(WorkStop::Reason::OtherWriter);
    return true;
}

bool DeviceConnection::sameSerial() const
{
    return link.serialNumber == identity_.serialNumber;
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
