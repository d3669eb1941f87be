// The update window: lists the ports, connects, shows the device, runs the firmware transfer and
// the preset exchange. It only counts, dispatches and shows; the protocol is the DeviceLink's.
#pragma once

#include "DeviceLink.h"
#include "FirmwareTransfer.h"
#include "PresetStore.h"
#include "ReplyWatch.h"
#include "ui_mainwindow.h"

#include <QMainWindow>
#include <QString>

#include <cstdint>

class QCloseEvent;
class QEvent;

enum class ConnectionState : std::int32_t { Idle = 0, Connecting = 1, Connected = 2 };

class MainWindow : public QMainWindow, public Ui_MainWindow
{
    Q_OBJECT

public:
    // Devices asked for a name at most, per list.
    static constexpr int MaxListedDevices = 100;

    explicit MainWindow(QWidget* parent = nullptr);

    void initWindow();
    void refreshControls();
    void showDeviceInfo();
    // How long the window waits for an answer of the instrument before it asks again.
    void setReplyTimeout(int milliseconds);

    // Sets up a preset exchange and sends its first request: store copies every program of the
    // device into presetStore; verify compares them with reference (or, when null, with what the
    // last complete store pass read) and writes back those that differ. Refused (false, nothing
    // sent) unless connected, idle of any transfer or exchange, and, for verify, with something
    // to compare against.
    bool startPresetExchange(bool store, const PresetStore* reference = nullptr);
    bool presetExchangeRunning() const { return presetExchangeActive; }
    bool transferRunning() const { return transfer.running(); }

    bool event(QEvent* event) override;

public slots:
    void Connect();
    void Transfer();
    void close1();

protected:
    void closeEvent(QCloseEvent* event) override;

public:
    DeviceLink link;
    ConnectionState connectionState = ConnectionState::Idle;
    std::int32_t inputRow = 0;
    std::int32_t outputRow = 0;
    std::int32_t firmwareVersion = 0;
    QString serialText;
    std::int32_t bankIndex = 0;
    std::int32_t programIndex = 0;
    bool storeMode = false;
    std::int32_t presetRetries = 0;
    PresetStore presetStore;
    bool firstRead = false;
    FirmwareTransfer transfer{link};
    // Waits for the identify reply while connecting.
    ReplyWatch identifyWatch;

    bool presetExchangeActive = false;
    // presetStore holds a whole device's presets from a store pass that ran to its end.
    bool presetStoreFilled = false;

private:
    void fillPortList(QListWidget* list, const WCHAR* (MidiPort::*name)(int));
    void dispatchReply(ReplyResult result);
    void handleDeviceInfo();
    void handleStatusZero();

    void closePorts();
    void identifyUnanswered();
    void completeTransfer(std::int32_t retries);
    void transferStoppedAnswering();

    void presetDataStep();
    void presetAckStep();
    void storePresetStep();
    void verifyPresetStep();
    void advancePreset();
    void requestCurrentPreset();
    void endPresetExchange();
};
