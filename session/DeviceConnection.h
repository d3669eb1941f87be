// One connection with the instrument, for the window and the command line alike: the port locks,
// opening the ports, the identify request and its repeats, the dispatch of every reply to the
// firmware transfer or the preset exchange, and what happens after a silence. Nobody else may
// write to the instrument's input, as the MIDI system says, while it connects or works.
// The rules on replies are SessionCore's; this runs them on the port, the timers and the event
// loop, and keeps the identity, the texts and the log.
#pragma once

#include "DeviceLink.h"
#include "FirmwareTransfer.h"
#include "LogLanguage.h"
#include "PortLock.h"
#include "PresetExchange.h"
#include "ReplyLedger.h"
#include "ReplyWatch.h"
#include "RetryCauses.h"
#include "SessionCore.h"
#include "SessionLog.h"
#include "WorkStop.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

class DeviceConnection : public QObject, private SessionCore::Host
{
    Q_OBJECT

public:
    using Stage = SessionCore::Stage;

    enum class OpenResult { Opened, Refused };

    // How often the open ports are looked for among the system's ports, as the window's lists
    // look for new ones. A look at a busy JACK server now and then comes back empty, so a port
    // counts as gone only when this many looks in a row missed it with no answer from the
    // instrument between them: a vanished instrument is noticed within about three seconds.
    static constexpr int PresenceIntervalMs = 1000;
    static constexpr int PresenceMissesToGo = 3;
    // After an update that took, the instrument restarts on its new firmware, and its ports go
    // away and come back: for this long after the success their going is taken for that, and
    // the connection waits for them, opens them again and asks what the instrument now runs.
    static constexpr int RestartLimitMs = 30000;

    // What the instrument said about itself at the identify reply the work started from.
    struct Identity {
        std::uint32_t serialNumber = 0;
        std::int32_t firmwareVersion = 0;
        QString serialText;
        bool splitMode = false;
    };

    // How the work went, for the log and the figures.
    using Counts = SessionCore::Counts;

    DeviceConnection(DeviceLink& link, SessionLog::Origin origin, QObject* parent = nullptr);
    // The reply wait on this clock instead of the system's.
    DeviceConnection(DeviceLink& link, SessionLog::Origin origin,
                     std::unique_ptr<ReplyClock> replyClock, QObject* parent = nullptr);
    // The looks for the ports on a clock of their own too.
    DeviceConnection(DeviceLink& link, SessionLog::Origin origin,
                     std::unique_ptr<ReplyClock> replyClock,
                     std::unique_ptr<ReplyClock> presenceClock, QObject* parent = nullptr);
    ~DeviceConnection() override;

    // The ceiling of the reply wait (--reply-timeout).
    void setReplyTimeout(int milliseconds) { watch.setTimeout(milliseconds); }

    // Locks and opens the two ports and sends the identify request. Refused (nothing open,
    // refusal() says why and what to do) when another updater holds a port or a port does not
    // open.
    OpenResult open(int inputDevice, int outputDevice, const QString& inputName,
                    const QString& outputName);
    QString refusal() const { return refusal_ ? refusal_() : QString(); }
    const LogLanguage::Text& refusalText() const { return refusal_; }
    // Who the MIDI system last said sends to the instrument beside us; empty when nobody.
    const QString& otherWriters() const { return otherWriters_; }
    // Closes the ports; whatever was waiting for an answer is over.
    void close();

    // Loads the built-in image and sends its first message; false (nothing sent) when not
    // identified, already working, or the image cannot be read (imageUnreadable()).
    bool startUpdate();
    // Starts a store (backup) or verify (restore) pass; false when not identified or working.
    bool startExchange(bool store);
    // After an update: asks the instrument again what it is, for deviceInfo and readBackEnded;
    // false (nothing asked) when not connected and idle.
    bool readBack();
    // The work that ran since the last update or exchange started has ended with what the user
    // read: one entry in the support log, its result in English. Nothing when no work ran since
    // the last entry. After an update that succeeded, the entry waits for the read-back.
    void logWork(const LogLanguage::Text& finalText);
    // Work that never began: a refused connect or file, no answer; an entry without figures.
    void logNotBegun(SessionLog::Work work, const LogLanguage::Text& finalText);
    // The preset file of the backup or restore the entries are about.
    void setLogFile(const QString& file);

    // Whether event carries a received message; if so it has been decoded and acted on.
    bool takeEvent(QEvent* event);
    bool event(QEvent* event) override;

    Stage stage() const { return core_.stage(); }
    bool working() const { return core_.working(); }
    const Identity& identity() const { return identity_; }
    const Counts& counts() const { return core_.counts(); }
    // The update's retries by cause: every resend is a retry beside the rejections.
    RetryCauses retryCauses() const;
    static QString imageUnreadableText();
    // What the user reads while the ports are away, and once they are back.
    QString awayText() const;
    static QString backText();
    // What the user reads when the update stopped for this reason.
    QString updateStopText(WorkStop::Reason reason) const;
    QString stopText(WorkStop::Reason reason, WorkStop::Work work) const;

    DeviceLink& link;
    ReplyWatch watch;
    ReplyLedger ledger;
    FirmwareTransfer transfer{link, watch, ledger};
    PresetExchange exchange{link, watch, ledger};
    PortLock portLock;

signals:
    // The instrument answered the first identify request of this connection.
    void identified();
    // An identify reply to show: while connected and idle, or the one read back after an
    // update (the instrument may now run another version).
    void deviceInfo();
    // Nothing answered the identify request yet; it has gone again. givenUp: nothing at all
    // has answered for the give-up time.
    void stillConnecting(bool givenUp);
    // The read-back after an update is over: answered, and deviceInfo has shown what the
    // instrument now runs, or given up on: nothing answered, or the ports went and did not come
    // back (then before portsGone, the connection already closed).
    void readBackEnded(bool answered);
    // The instrument's status 0.
    void statusZero();
    // The update was stopped before its end. An exchange ends through its own finished signal.
    void updateStopped(WorkStop::Reason reason);
    // The instrument's ports went away while nothing ran, and the connection is closed; or
    // their MIDI system did, and the ports wait for Disconnect.
    void portsGone(WorkStop::Reason reason);
    // The instrument's ports went away, and the connection waits for them to come back (awayText
    // says what the user reads); they came back, were opened again and the work goes on.
    void portsAway();
    void portsBack();

private:
    void onSilent();
    // What the rules ask and tell.
    void sendIdentify() override;
    bool sameSerial() const override;
    bool sameInstrument() const override;
    void keepIdentity() override;
    void restoreIdentity() override;
    void onIdentified() override { emit identified(); }
    void onDeviceInfo() override { emit deviceInfo(); }
    void onReadBackEnded(bool answered) override;
    void onStillConnecting(bool givenUp) override { emit stillConnecting(givenUp); }
    void onStatusZero() override { emit statusZero(); }
    void onUpdateStopped(StopReason reason) override { emit updateStopped(reason); }
    void onPortsGone(StopReason reason) override { emit portsGone(reason); }
    void onExchangeStopped(StopReason reason) override;
    void checkPresence();
    // The ports' going and coming back: each look, when they may come back, and taking them.
    bool followReturn(bool listed);
    bool mayReturn() const;
    int awayLooksAllowed() const;
    void goAway();
    void tellAway();
    void tellBack();
    bool takePortsAgain();
    bool systemGone();
    bool otherWriterFound();
    QString otherWriterRefusal(const QString& outputName) const;
    OpenResult refuseOpen(const LogLanguage::Text& refusal);
    bool stopForOtherWriter();
    void beginLog(SessionLog::Work work);
    SessionLog::Entry logEntry(SessionLog::Work work) const;
    // The entry held for the read-back is written, with the version read back if any.
    void releaseLog(const QString& readBackVersion);

    SessionCore core_{watch, ledger, transfer, exchange, *this};
    Identity identity_;
    LogLanguage::Text refusal_;
    QString otherWriters_;
    QString inputName_;
    QString outputName_;
    // Armed again at each look, as long as the ports are open.
    std::unique_ptr<ReplyClock> presence_;
    int presenceMisses_ = 0;
    // The ports are closed while they are away, the connection waiting for them.
    bool away_ = false;
    // The user has been told they went, and not yet that they are back.
    bool awayTold_ = false;
    // A look found no MIDI system at all: what comes back is not the instrument's.
    bool systemLost_ = false;
    std::uint64_t sendsFailedSeen_ = 0;
    // Looks left in which the ports' going is taken for the restart after an update.
    int restartLooks_ = 0;
    SessionLog::Origin origin_;
    // The work the next log entry is about, from its start.
    std::optional<SessionLog::Work> loggedWork_;
    QDateTime workStarted_;
    QElapsedTimer workClock_;
    // The link counts over the whole connection; an entry counts from its work's start.
    std::uint64_t messagesAtStart_ = 0;
    QString logFile_;
    std::optional<SessionLog::Entry> heldEntry_;
};
