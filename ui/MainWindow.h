// The update window: lists the ports, connects, shows the device, runs the firmware transfer and
// the preset exchange. It only counts, dispatches and shows; the protocol is the DeviceLink's.
#pragma once

#include "DeviceLink.h"
#include "PortNames.h"
#include "PresetExchange.h"
#include "PresetStore.h"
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
    // The progress scale: one step per 256-byte block while below FineSteps, then CoarseStep per
    // 512-byte block, up to ProgressTotal for the whole loaded image.
    static constexpr std::int32_t ProgressFineSteps = 2048;
    static constexpr std::int32_t ProgressCoarseStep = 10;
    static constexpr std::int32_t ProgressTotal = 10848;
    static constexpr int MaxListedDevices = PortNames::MaxDevices;

    explicit MainWindow(QWidget* parent = nullptr);

    void initWindow();
    void refreshControls();
    void showDeviceInfo();

    // Sets up a preset exchange and sends its first request: store copies every program of the
    // device into presetStore; verify compares them with reference (or, when null, with what the
    // last complete store pass read) and writes back those that differ. Refused (false, nothing
    // sent) unless connected, idle of any transfer or exchange, and, for verify, with something
    // to compare against.
    bool startPresetExchange(bool store, const PresetStore* reference = nullptr);
    bool presetExchangeRunning() const { return presetExchange.running(); }
    bool transferRunning() const { return progressCount < ProgressTotal || finalAckPending; }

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
    PresetExchange presetExchange{link};
    std::int32_t progressCount = ProgressTotal;

    // The last block has gone out; the transfer ends when the device accepts it.
    bool finalAckPending = false;
    // The message outstanding is the last one of a block.
    bool lastSentEndsBlock = false;

private:
    void dispatchReply(ReplyResult result);
    void handleDeviceInfo();
    void handleStatusZero();

    bool loadFirmware();
    void acknowledgeBlock();
    void rejectBlock(bool (DeviceLink::*resend)(bool));
    void blockMessageSent(bool endsBlock);
    void completeTransfer();

    void endPresetExchange(PresetExchange::Outcome outcome);
};
