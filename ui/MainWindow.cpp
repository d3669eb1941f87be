#include "MainWindow.h"

#include "CloseQuestion.h"
#include "MidiEvent.h"
#include "PortListFollower.h"

#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QTimer>

#include <cstring>

namespace
{

constexpr const char* FirmwareResource = ":/data/kvposV2_4.bin";
// The resource starts with a header region that is not part of what the device flashes.
constexpr qint64 FirmwareSkippedBytes = 0x12000;
constexpr const char* PictureResource = ":/data/update_screen_V2_4.png";
constexpr int PictureWidth = 320;
constexpr int PictureHeight = 87;
constexpr int CloseDelayMs = 500;

// In bank 0 the store holds byte 128 of every program this much above what the device sends.
constexpr std::size_t BankZeroAdjustedByte = 128;
constexpr std::uint8_t BankZeroAdjustment = 2;

const QString UpdateTitle = QStringLiteral("Kelvane+ Update");
const QString PresetTitle = QStringLiteral("Kelvane+ Preset Manager");

static_assert(PresetStore::ProgramBytes == static_cast<std::size_t>(Protocol::PresetBytes),
              "the store holds programs of the size the device sends");

std::int32_t progressStep(std::int32_t count)
{
    return count < MainWindow::ProgressFineSteps ? 1 : MainWindow::ProgressCoarseStep;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setupUi(this);
    portFollower =
        new PortListFollower(link.port, MidiInList, MidiOutList, MaxListedDevices, TryConText);
    connect(portFollower, &PortListFollower::changed, this, [this] {
        if (connectionState == ConnectionState::Idle)
            refreshControls();
    });
}

void MainWindow::initWindow()
{
    connect(ConnectButton, &QPushButton::clicked, this, &MainWindow::Connect);
    connect(TransferButton, &QPushButton::clicked, this, &MainWindow::Transfer);
    connectionState = ConnectionState::Idle;
    inputRow = 0;
    outputRow = 0;
    link.port.setReceiver(this);
    progressBar->hide();
    TryConText->hide();
    TransferButton->setEnabled(false);
    bankIndex = 0;
    programIndex = 0;
    portFollower->refresh();
    portFollower->follow(true);
    ConnectButton->setEnabled(portFollower->ready());
    TransferButton->setText(tr("Update"));
    IconLabel->setPixmap(
        QIcon(QString::fromLatin1(PictureResource))
            .pixmap(QSize(PictureWidth, PictureHeight), QIcon::Normal, QIcon::Off));
}

void MainWindow::refreshControls()
{
    switch (connectionState) {
    case ConnectionState::Idle:
        TryConText->hide();
        progressBar->hide();
        MidiInList->setEnabled(true);
        MidiOutList->setEnabled(true);
        ConnectButton->setText(tr("Connect"));
        ConnectButton->setEnabled(portFollower->ready());
        TransferButton->setEnabled(false);
        SnEdit->setText(QString());
        VersionEdit->setText(QString());
        portFollower->follow(true);
        break;
    case ConnectionState::Connecting:
    case ConnectionState::Connected: {
        const bool connected = connectionState == ConnectionState::Connected;
        TryConText->setVisible(!connected);
        progressBar->hide();
        MidiInList->setEnabled(false);
        MidiOutList->setEnabled(false);
        ConnectButton->setText(tr("Disconnect"));
        ConnectButton->setEnabled(true);
        TransferButton->setEnabled(connected);
        portFollower->follow(false);
        break;
    }
    }
}

void MainWindow::Connect()
{
    if (connectionState == ConnectionState::Idle) {
        if (openChosenPorts()) {
            connectionState = ConnectionState::Connecting;
            link.sendIdentify();
        }
    } else {
        closePorts();
        connectionState = ConnectionState::Idle;
        presetExchangeActive = false;
    }
    refreshControls();
}

// Refused with a message: no selection, a port another updater holds, a port that does not open.
bool MainWindow::openChosenPorts()
{
    if (!portFollower->ready())
        return false;
    inputRow = MidiInList->currentRow();
    outputRow = MidiOutList->currentRow();
    const QString input = portFollower->inputName();
    const QString output = portFollower->outputName();
    if (!portLock.acquire({{QStringLiteral("in"), input}, {QStringLiteral("out"), output}})) {
        QMessageBox::warning(this, UpdateTitle, portLock.refusal());
        return false;
    }
    if (link.openPorts(inputRow, outputRow))
        return true;
    // The side that did open would stay held, and its input live, while the window says it
    // is not connected.
    closePorts();
    QMessageBox::warning(
        this, UpdateTitle,
        tr("The MIDI ports \"%1\" and \"%2\" could not be opened.\n\n"
           "Another program may be using them: close it and press Connect again. Or unplug the "
           "Kelvane+, plug it in again and wait a moment.")
            .arg(input, output));
    return false;
}

void MainWindow::closePorts()
{
    link.port.close();
    portLock.release();
}

void MainWindow::showDeviceInfo()
{
    serialText = link.serialText;
    firmwareVersion = link.firmwareVersion;
    SnEdit->setText(serialText);
    VersionEdit->setText(QString::asprintf("%ld.%02ld", static_cast<long>(firmwareVersion & 0xFF),
                                           static_cast<long>((firmwareVersion >> 8) & 0xFF)));
}

void MainWindow::close1()
{
    closePorts();
    connectionState = ConnectionState::Idle;
    presetExchangeActive = false;
    QTimer::singleShot(CloseDelayMs, this, &QWidget::close);
}

// Closing during an update would leave the instrument without complete firmware.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (transferRunning() && !CloseQuestion::closeAnyway(this, UpdateTitle)) {
        event->ignore();
        return;
    }
    event->accept();
}

bool MainWindow::event(QEvent* event)
{
    if (event->type() != MidiEvent::EventType)
        return QMainWindow::event(event);
    auto* midi = dynamic_cast<MidiEvent*>(event);
    if (midi == nullptr)
        return QMainWindow::event(event);
    // The buffer is ours from here; decoding hands it back to the port.
    MIDIHDR* header = midi->header;
    midi->header = nullptr;
    if (header != nullptr)
        dispatchReply(link.decodeReply(header));
    return true;
}

void MainWindow::dispatchReply(ReplyResult result)
{
    switch (result) {
    case ReplyResult::DeviceInfo:
        handleDeviceInfo();
        break;
    case ReplyResult::Reply43Zero:
        handleStatusZero();
        break;
    case ReplyResult::BlockAck24:
    case ReplyResult::BlockAck25:
        acknowledgeBlock();
        break;
    case ReplyResult::BlockNack512:
        rejectBlock(&DeviceLink::writeBlock512);
        break;
    case ReplyResult::BlockNack256:
        rejectBlock(&DeviceLink::writeBlock256);
        break;
    case ReplyResult::PresetData:
        presetDataStep();
        break;
    case ReplyResult::PresetAck:
        presetAckStep();
        break;
    default:
        break;
    }
}

void MainWindow::handleDeviceInfo()
{
    if (connectionState == ConnectionState::Connecting) {
        connectionState = ConnectionState::Connected;
        refreshControls();
    }
    showDeviceInfo();
}

// The device's status 0 gives the controls back without stopping a running transfer.
void MainWindow::handleStatusZero()
{
    refreshControls();
    progressBar->hide();
}

void MainWindow::Transfer()
{
    progressBar->setMinimum(0);
    progressBar->setMaximum(ProgressTotal);
    progressBar->setValue(0);
    progressBar->show();
    TransferButton->setEnabled(false);
    ConnectButton->setEnabled(false);
    presetRetries = 0;
    if (!loadFirmware())
        return;
    progressCount = 0;
    finalAckPending = false;
    progressBar->setFormat(QStringLiteral("%p%"));
    transferClock.start();
    timeLeft.start(progressCount, 0);
    blockMessageSent(link.startTransfer());
}

bool MainWindow::loadFirmware()
{
    QFile firmware(QString::fromLatin1(FirmwareResource));
    if (!firmware.open(QIODevice::ReadOnly))
        return false;
    firmware.skip(FirmwareSkippedBytes);
    firmware.read(reinterpret_cast<char*>(link.imageBuffer()), Protocol::ImageBytes);
    firmware.close();
    return true;
}

// Stop-and-wait: each acceptance lets the next message go. The transfer is complete only when
// the device has accepted the last message of the last block.
void MainWindow::acknowledgeBlock()
{
    if (!transferRunning())
        return;
    if (finalAckPending && lastSentEndsBlock) {
        completeTransfer();
        return;
    }
    if (progressCount < ProgressTotal) {
        progressBar->setValue(progressCount);
        progressBar->setFormat(
            timeLeft.barFormat(progressCount, ProgressTotal, transferClock.elapsed()));
    }
    blockMessageSent(link.nextBlock());
}

// A rejected block goes again, as often as the device asks, until the transfer's end; the
// decoding has already counted it. After the end nothing is outstanding, so nothing is resent.
void MainWindow::rejectBlock(bool (DeviceLink::*resend)(bool))
{
    if (!transferRunning())
        return;
    blockMessageSent((link.*resend)(false));
}

// Counts a block when the call that sent its last message reports it complete. The writer
// reports each block once, and a rejection in the middle of a block lets it go on with the
// block, so a completion can come from a resend call too.
void MainWindow::blockMessageSent(bool completed)
{
    lastSentEndsBlock = link.splitPhase == 0;
    if (!completed || progressCount >= ProgressTotal)
        return;
    progressCount += progressStep(progressCount);
    if (progressCount == ProgressTotal)
        finalAckPending = true;
}

void MainWindow::completeTransfer()
{
    // From here the counter's end value makes every further firmware reply a no-op.
    finalAckPending = false;
    const QString text = link.retryCount != 0
                             ? tr("transfer successful, %1 retries").arg(link.retryCount)
                             : tr("transfer successful");
    // The whole image is in: the bar says so before the box does.
    progressBar->setValue(ProgressTotal);
    progressBar->setFormat(QStringLiteral("%p%"));
    QMessageBox::warning(this, UpdateTitle, text, QMessageBox::Ok, QMessageBox::NoButton);
    refreshControls();
    progressBar->hide();
}

bool MainWindow::startPresetExchange(bool store, const PresetStore* reference)
{
    if (connectionState != ConnectionState::Connected || transferRunning() || presetExchangeActive)
        return false;
    if (!store && reference == nullptr && !presetStoreFilled)
        return false;
    storeMode = store;
    if (store)
        presetStoreFilled = false;
    else if (reference != nullptr && reference != &presetStore)
        presetStore = *reference;
    bankIndex = 0;
    programIndex = 0;
    presetRetries = 0;
    // The first program is reached like every other, so its first write-back is not a retry.
    firstRead = true;
    presetExchangeActive = true;
    requestCurrentPreset();
    return true;
}

void MainWindow::presetAckStep()
{
    if (!presetExchangeActive)
        return;
    firstRead = false;
    requestCurrentPreset();
}

void MainWindow::presetDataStep()
{
    if (!presetExchangeActive || !PresetStore::contains(bankIndex, programIndex))
        return;
    if (storeMode)
        storePresetStep();
    else
        verifyPresetStep();
}

void MainWindow::storePresetStep()
{
    if (link.presetLength != Protocol::PresetBytes)
        return;
    std::uint8_t* stored = presetStore.program(bankIndex, programIndex);
    std::memcpy(stored, link.preset, PresetStore::ProgramBytes);
    if (bankIndex == 0)
        stored[BankZeroAdjustedByte] += BankZeroAdjustment;
    advancePreset();
    if (bankIndex < PresetStore::Banks) {
        requestCurrentPreset();
        return;
    }
    presetStoreFilled = true;
    endPresetExchange();
}

void MainWindow::verifyPresetStep()
{
    const std::uint8_t* stored = presetStore.program(bankIndex, programIndex);
    if (std::memcmp(link.preset, stored, PresetStore::ProgramBytes) != 0) {
        if (!firstRead)
            ++presetRetries;
        std::memcpy(link.preset, stored, PresetStore::ProgramBytes);
        if (bankIndex == 0)
            link.preset[BankZeroAdjustedByte] -= BankZeroAdjustment;
        link.sendPreset(static_cast<std::uint8_t>(programIndex),
                        static_cast<std::uint8_t>(bankIndex));
        return;
    }
    advancePreset();
    if (bankIndex < PresetStore::Banks) {
        firstRead = true;
        requestCurrentPreset();
        return;
    }
    // Preset replies while the box is open find no exchange and change nothing.
    presetExchangeActive = false;
    if (presetRetries > 0)
        QMessageBox::warning(this, PresetTitle,
                             tr("transfer successful, %1 retries").arg(presetRetries),
                             QMessageBox::Ok, QMessageBox::NoButton);
    endPresetExchange();
}

void MainWindow::advancePreset()
{
    if (++programIndex == PresetStore::ProgramsPerBank) {
        ++bankIndex;
        programIndex = 0;
    }
    progressBar->setValue(bankIndex * PresetStore::ProgramsPerBank + programIndex);
}

void MainWindow::requestCurrentPreset()
{
    link.requestPreset(static_cast<std::uint8_t>(programIndex),
                       static_cast<std::uint8_t>(bankIndex));
}

void MainWindow::endPresetExchange()
{
    presetExchangeActive = false;
    progressBar->hide();
    bankIndex = 0;
    programIndex = 0;
    QTimer::singleShot(CloseDelayMs, this, &MainWindow::close1);
}
