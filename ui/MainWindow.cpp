#include "MainWindow.h"

#include "MidiEvent.h"
#include "PortNames.h"

#include <QCloseEvent>
#include <QFile>
#include <QIcon>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QTimer>

namespace
{

constexpr const char* FirmwareResource = ":/data/kvposV2_4.bin";
// The resource starts with a header region that is not part of what the device flashes.
constexpr qint64 FirmwareSkippedBytes = 0x12000;
constexpr const char* PictureResource = ":/data/update_screen_V2_4.png";
constexpr int PictureWidth = 320;
constexpr int PictureHeight = 87;
constexpr int CloseDelayMs = 500;

const QString UpdateTitle = QStringLiteral("Kelvane+ Update");
const QString PresetTitle = QStringLiteral("Kelvane+ Preset Manager");

std::int32_t progressStep(std::int32_t count)
{
    return count < MainWindow::ProgressFineSteps ? 1 : MainWindow::ProgressCoarseStep;
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setupUi(this);
    connect(&presetExchange, &PresetExchange::progressed, progressBar, &QProgressBar::setValue);
    connect(&presetExchange, &PresetExchange::finished, this, &MainWindow::endPresetExchange);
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
    presetExchange.bankIndex = 0;
    presetExchange.programIndex = 0;
    MidiInList->addItems(PortNames::inputs(link.port));
    MidiOutList->addItems(PortNames::outputs(link.port));
    MidiInList->setCurrentRow(inputRow);
    MidiOutList->setCurrentRow(outputRow);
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
        ConnectButton->setEnabled(true);
        TransferButton->setEnabled(false);
        SnEdit->setText(QString());
        VersionEdit->setText(QString());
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
        break;
    }
    }
}

void MainWindow::Connect()
{
    if (connectionState == ConnectionState::Idle) {
        inputRow = MidiInList->currentRow();
        outputRow = MidiOutList->currentRow();
        if (link.openPorts(inputRow, outputRow)) {
            connectionState = ConnectionState::Connecting;
            link.sendIdentify();
        } else {
            // The side that did open would stay held, and its input live, while the window
            // says it is not connected.
            link.port.close();
        }
    } else {
        link.port.close();
        connectionState = ConnectionState::Idle;
        presetExchange.stop();
    }
    refreshControls();
}

void MainWindow::showDeviceInfo()
{
    serialText = link.serialText;
    firmwareVersion = link.firmwareVersion;
    SnEdit->setText(serialText);
    VersionEdit->setText(DeviceLink::versionDisplayText(firmwareVersion));
}

void MainWindow::close1()
{
    link.port.close();
    connectionState = ConnectionState::Idle;
    presetExchange.stop();
    QTimer::singleShot(CloseDelayMs, this, &QWidget::close);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    event->accept();
}

bool MainWindow::event(QEvent* event)
{
    // The buffer is ours from here; decoding hands it back to the port.
    MIDIHDR* header = nullptr;
    if (!MidiEvent::take(event, header))
        return QMainWindow::event(event);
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
    default:
        presetExchange.handleReply(result);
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
    presetExchange.presetRetries = 0;
    if (!loadFirmware())
        return;
    progressCount = 0;
    finalAckPending = false;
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
    if (progressCount < ProgressTotal)
        progressBar->setValue(progressCount);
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
    QMessageBox::warning(this, UpdateTitle, text, QMessageBox::Ok, QMessageBox::NoButton);
    refreshControls();
    progressBar->hide();
}

bool MainWindow::startPresetExchange(bool store, const PresetStore* reference)
{
    if (connectionState != ConnectionState::Connected || transferRunning() ||
        presetExchange.running())
        return false;
    if (!store && reference == nullptr && !presetExchange.storeComplete())
        return false;
    if (!store && reference != nullptr && reference != &presetExchange.presetStore)
        presetExchange.presetStore = *reference;
    presetExchange.start(store);
    return true;
}

// The pass's last box runs while the exchange still stands past its last bank.
void MainWindow::endPresetExchange(PresetExchange::Outcome outcome)
{
    if (outcome != PresetExchange::Outcome::Complete || presetExchange.presetRetries > 0)
        QMessageBox::warning(this, PresetTitle, presetExchange.outcomeText(outcome),
                             QMessageBox::Ok, QMessageBox::NoButton);
    progressBar->hide();
    QTimer::singleShot(CloseDelayMs, this, &MainWindow::close1);
}
