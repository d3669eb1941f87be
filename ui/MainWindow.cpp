#include "MainWindow.h"

#include "MidiEvent.h"

#include <QCloseEvent>
#include <QIcon>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QTimer>

#include <cstring>

namespace
{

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

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setupUi(this);
    connect(&transfer, &FirmwareTransfer::progressed, progressBar, &QProgressBar::setValue);
    connect(&transfer, &FirmwareTransfer::succeeded, this, &MainWindow::completeTransfer);
    connect(&transfer, &FirmwareTransfer::stoppedAnswering, this,
            &MainWindow::transferStoppedAnswering);
    connect(&identifyWatch, &ReplyWatch::silent, this, &MainWindow::identifyUnanswered);
}

void MainWindow::setReplyTimeout(int milliseconds)
{
    transfer.setReplyTimeout(milliseconds);
    identifyWatch.setTimeout(milliseconds);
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
    HintText->hide();
    TransferButton->setEnabled(false);
    bankIndex = 0;
    programIndex = 0;
    fillPortList(MidiInList, &MidiPort::inputName);
    fillPortList(MidiOutList, &MidiPort::outputName);
    MidiInList->setCurrentRow(inputRow);
    MidiOutList->setCurrentRow(outputRow);
    TransferButton->setText(tr("Update"));
    IconLabel->setPixmap(
        QIcon(QString::fromLatin1(PictureResource))
            .pixmap(QSize(PictureWidth, PictureHeight), QIcon::Normal, QIcon::Off));
}

// Row n names device n: the list stops at the first device that has no name.
void MainWindow::fillPortList(QListWidget* list, const WCHAR* (MidiPort::*name)(int))
{
    for (int device = 0; device < MaxListedDevices; ++device) {
        const WCHAR* text = (link.port.*name)(device);
        if (text == nullptr)
            break;
        list->insertItem(device, QString::fromUtf16(reinterpret_cast<const char16_t*>(text)));
    }
}

void MainWindow::refreshControls()
{
    HintText->hide();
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
            identifyWatch.expect();
        } else {
            // The side that did open would stay held, and its input live, while the window
            // says it is not connected.
            link.port.close();
        }
    } else {
        closePorts();
    }
    refreshControls();
}

// Nothing can answer on closed ports: whatever was waiting for an answer is over.
void MainWindow::closePorts()
{
    link.port.close();
    connectionState = ConnectionState::Idle;
    presetExchangeActive = false;
    identifyWatch.stop();
    transfer.abandon();
}

// The identify request goes again, so an instrument plugged in or switched on late still
// answers; meanwhile the user learns that nothing answers yet.
void MainWindow::identifyUnanswered()
{
    if (connectionState != ConnectionState::Connecting)
        return;
    TryConText->hide();
    HintText->setText(tr("No answer on these ports. Check that the Kelvane+ is connected and "
                         "switched on, and that the right ports are chosen."));
    HintText->show();
    link.sendIdentify();
    identifyWatch.expect();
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
    QTimer::singleShot(CloseDelayMs, this, &QWidget::close);
}

void MainWindow::closeEvent(QCloseEvent* event)
{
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
    case ReplyResult::BlockNack512:
    case ReplyResult::BlockNack256:
        transfer.handleReply(result);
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
        identifyWatch.answered();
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
    progressBar->setMaximum(FirmwareTransfer::ProgressTotal);
    progressBar->setValue(0);
    progressBar->show();
    TransferButton->setEnabled(false);
    ConnectButton->setEnabled(false);
    presetRetries = 0;
    transfer.start();
}

void MainWindow::completeTransfer(std::int32_t retries)
{
    QMessageBox::warning(this, UpdateTitle, FirmwareTransfer::successText(retries), QMessageBox::Ok,
                         QMessageBox::NoButton);
    refreshControls();
    progressBar->hide();
}

// The bar stays where the transfer stopped; the controls come back so the user can disconnect.
// An answer that still comes carries on as any answer would.
void MainWindow::transferStoppedAnswering()
{
    refreshControls();
    progressBar->show();
    QMessageBox::warning(this, UpdateTitle, FirmwareTransfer::silenceText(), QMessageBox::Ok,
                         QMessageBox::NoButton);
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
