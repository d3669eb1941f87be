#include "MainWindow.h"

#include "CloseQuestion.h"
#include "PortListFollower.h"
#include "PortNames.h"

#include <QCloseEvent>
#include <QIcon>
#include <QListWidgetItem>
#include <QMessageBox>
#include <QTimer>

namespace
{

constexpr const char* PictureResource = ":/data/update_screen_V2_4.png";
constexpr int PictureWidth = 320;
constexpr int PictureHeight = 87;
constexpr int CloseDelayMs = 500;

const QString UpdateTitle = QStringLiteral("Kelvane+ Update");
const QString PresetTitle = QStringLiteral("Kelvane+ Preset Manager");

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    setupUi(this);
    connect(&presetExchange, &PresetExchange::progressed, progressBar, &QProgressBar::setValue);
    connect(&presetExchange, &PresetExchange::finished, this, &MainWindow::endPresetExchange);
    connect(&transfer, &FirmwareTransfer::progressed, this, &MainWindow::showProgress);
    connect(&transfer, &FirmwareTransfer::succeeded, this, &MainWindow::completeTransfer);
    connect(&transfer, &FirmwareTransfer::stoppedAnswering, this,
            &MainWindow::transferStoppedAnswering);
    connect(&identifyWatch, &ReplyWatch::silent, this, &MainWindow::identifyUnanswered);
    portFollower = new PortListFollower(link.port, MidiInList, MidiOutList, HintText);
    connect(portFollower, &PortListFollower::changed, this, [this] {
        if (connectionState == ConnectionState::Idle)
            refreshControls();
    });
}

void MainWindow::setReplyTimeout(int milliseconds)
{
    transfer.setReplyTimeout(milliseconds);
    presetExchange.setReplyTimeout(milliseconds);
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
    presetExchange.bankIndex = 0;
    presetExchange.programIndex = 0;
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
    HintText->hide();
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
            identifyWatch.expect();
        }
    } else {
        closePorts();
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
    link.port.close();
    portLock.release();
    QMessageBox::warning(
        this, UpdateTitle,
        tr("The MIDI ports \"%1\" and \"%2\" could not be opened.\n\n"
           "Another program may be using them: close it and press Connect again. Or unplug the "
           "Kelvane+, plug it in again and wait a moment.")
            .arg(input, output));
    return false;
}

// Nothing can answer on closed ports: whatever was waiting for an answer is over.
void MainWindow::closePorts()
{
    link.port.close();
    portLock.release();
    connectionState = ConnectionState::Idle;
    presetExchange.stop();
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
    VersionEdit->setText(DeviceLink::versionDisplayText(firmwareVersion));
}

void MainWindow::close1()
{
    closePorts();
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
    ReplyResult result = ReplyResult::None;
    if (!link.decodeEvent(event, result))
        return QMainWindow::event(event);
    dispatchReply(result);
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
    case ReplyResult::PresetAck:
        presetExchange.handleReply(result);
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
    presetExchange.presetRetries = 0;
    progressBar->setFormat(QStringLiteral("%p%"));
    transferClock.start();
    timeLeft.start(0, 0);
    transfer.start();
}

void MainWindow::showProgress(std::int32_t count)
{
    progressPace.show(progressBar, count, [this, count] {
        return timeLeft.barFormat(count, FirmwareTransfer::ProgressTotal, transferClock.elapsed());
    });
}

void MainWindow::completeTransfer(std::int32_t retries)
{
    // The whole image is in: the bar says so before the box does.
    showProgress(FirmwareTransfer::ProgressTotal);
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
