// The update window: lists the ports, connects, shows the device, runs the firmware transfer and
// the preset exchange. It only shows; the connection and the protocol are DeviceConnection's
// and the DeviceLink's.
#pragma once

#include "DeviceConnection.h"
#include "DeviceLink.h"
#include "DeviceLists.h"
#include "FirmwareTransfer.h"
#include "PresetExchange.h"
#include "PresetStore.h"
#include "ProgressPace.h"
#include "TimeLeftEstimate.h"
#include "WorkStop.h"
#include "ui_mainwindow.h"

#include <QElapsedTimer>
#include <QMainWindow>
#include <QString>

#include <cstdint>

class PortListFollower;
class QCloseEvent;
class QEvent;
class QKeyEvent;

enum class ConnectionState : std::int32_t { Idle = 0, Connecting = 1, Connected = 2 };

class MainWindow : public QMainWindow, public Ui_MainWindow
{
    Q_OBJECT

public:
    static constexpr int MaxListedDevices = DeviceLists::MaxDevices;

    explicit MainWindow(QWidget* parent = nullptr);

    void initWindow();
    void refreshControls();
    void showDeviceInfo();
    // The longest the window waits for an answer of the instrument before it asks again.
    void setReplyTimeout(int milliseconds) { connection.setReplyTimeout(milliseconds); }

    // Sets up a preset exchange and sends its first request: store copies every program of the
    // device into presetStore; verify compares them with reference (or, when null, with what the
    // last complete store pass read) and writes back those that differ. Refused (false, nothing
    // sent) unless connected, idle of any transfer or exchange, and, for verify, with something
    // to compare against.
    bool startPresetExchange(bool store, const PresetStore* reference = nullptr);
    bool presetExchangeRunning() const { return presetExchange.running(); }
    bool transferRunning() const { return transfer.running(); }

    bool event(QEvent* event) override;
    // The hint and the bar share one place: a hint, while there is one, has it.
    bool eventFilter(QObject* watched, QEvent* event) override;

public slots:
    void Connect();
    void Transfer();
    void close1();

protected:
    void closeEvent(QCloseEvent* event) override;
    // Return and Enter that no widget took, as from the port lists: Connect, while it says so.
    void keyPressEvent(QKeyEvent* event) override;

public:
    DeviceLink link;
    ConnectionState connectionState = ConnectionState::Idle;
    std::int32_t inputRow = 0;
    std::int32_t outputRow = 0;
    std::int32_t firmwareVersion = 0;
    QString serialText;
    // Declared after the link it speaks through, so it closes the ports before the link goes.
    DeviceConnection connection{link, SessionLog::Origin::Window};
    PresetExchange& presetExchange = connection.exchange;
    FirmwareTransfer& transfer = connection.transfer;
    PortListFollower* portFollower = nullptr;
    TimeLeftEstimate timeLeft{FirmwareTransfer::TimeScale};
    QElapsedTimer transferClock;
    // The user closed the window during an update: the program ends unsuccessfully.
    bool closedDuringUpdate = false;
    ProgressPace progressPace;

private:
    void identified();
    void handleStatusZero();
    bool openChosenPorts();
    void closePorts();
    void identifyUnanswered();
    void showProgress(std::int32_t count);
    void completeTransfer(std::int32_t retries);
    void updateStopped(WorkStop::Reason reason);
    void portsGone(WorkStop::Reason reason);
    void portsAway();
    void portsBack();
    void markUnfinished();
    void readBackEnded(bool answered);
    void showReadBack();
    void endPresetExchange(PresetExchange::Outcome outcome);

    // An update stopped before its end: the bar says so until the next connection.
    bool updateUnfinished_ = false;
    // What the instrument said it runs after the last update, shown in the hint's place.
    QString readBackText_;
};
