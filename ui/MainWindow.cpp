/*
 * Turns button clicks and the signals of the connection, the firmware transfer and the preset
 * exchange into widget states, message boxes and log entries. connectionState goes from Idle to
 * Connecting when the ports open, to Connected when the device identifies itself, and back to Idle
 * when the ports close. refreshControls() derives the controls from it, so handlers change the
 * state first and refresh afterwards. initWindow() has to follow construction, because the buttons
 * are connected there.
 */
#include "MainWindow.h"

#include "CloseQuestion.h"
#include "DeviceLists.h"
#include "PortListFollower.h"

#include <QCloseEvent>
#include <QIcon>
#include <QKeyEvent>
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

QString stoppedByUserText()
{
    return WorkStop::text(WorkStop::Reason::ByUser, WorkStop::Work::Update);
}

QString noAnswerText()
{
    return MainWindow::tr("No answer on these ports. Check that the Kelvane+ is connected and "
                          "switched on, and that the right ports are chosen.");
}

} // namespace

MainWindow::MainWindow(QWidget* parent) : QMainWindow(parent)
{
    // Creates the widgets, so it comes before the connects and the PortListFollower below, which
    // take their pointers.
    setupUi(this);
    connect(&presetExchange, &PresetExchange::progressed, progressBar, &QProgressBar::setValue);
    connect(&presetExchange, &PresetExchange::finished, this, &MainWindow::endPresetExchange);
    connect(&transfer, &FirmwareTransfer::progressed, this, &MainWindow::showProgress);
    connect(&transfer, &FirmwareTransfer::succeeded, this, &MainWindow::completeTransfer);
    connect(&connection, &DeviceConnection::identified, this, &MainWindow::identified);
    connect(&connection, &DeviceConnection::deviceInfo, this, &MainWindow::showDeviceInfo);
    connect(&connection, &DeviceConnection::stillConnecting, this, &MainWindow::identifyUnanswered);
    connect(&connection, &DeviceConnection::readBackEnded, this, &MainWindow::readBackEnded);
    connect(&connection, &DeviceConnection::statusZero, this, &MainWindow::handleStatusZero);
    connect(&connection, &DeviceConnection::updateStopped, this, &MainWindow::updateStopped);
    connect(&connection, &DeviceConnection::portsGone, this, &MainWindow::portsGone);
    connect(&connection, &DeviceConnection::portsAway, this, &MainWindow::portsAway);
    connect(&connection, &DeviceConnection::portsBack, this, &MainWindow::portsBack);
    HintText->installEventFilter(this);
    portFollower = new PortListFollower(link.port, MidiInList, MidiOutList, HintText);
    // Outside Idle a changed list must not refresh: refreshControls() hides HintText and would
    // wipe the hint that nothing answers while still connecting.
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
    // Makes the window the port's receiver; event() offers what arrives to the connection first.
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
    ConnectButton->setDefault(true);
    ConnectButton->setFocus(Qt::OtherFocusReason);
    TransferButton->setText(tr("Update"));
    // Which firmware Update puts on; whether it is newer is the user's to judge.
    TransferButton->setToolTip(
        tr("Puts firmware %1 on the Kelvane+").arg(FirmwareTransfer::imageVersionText()));
    // QIcon scales the picture down to fit 320 by 87 and keeps its proportions.
    IconLabel->setPixmap(
        QIcon(QString::fromLatin1(PictureResource))
            .pixmap(QSize(PictureWidth, PictureHeight), QIcon::Normal, QIcon::Off));
}

void MainWindow::refreshControls()
{
    // Hiding a visible hint can make eventFilter() show the bar again; the switch below hides the
    // bar in each state, and the check after it decides anew.
    HintText->hide();
    switch (connectionState) {
    case ConnectionState::Idle:
        TryConText->hide();
        progressBar->hide();
        MidiInList->setEnabled(true);
        MidiOutList->setEnabled(true);
        ConnectButton->setText(tr("Connect"));
        ConnectButton->setEnabled(portFollower->ready());
        ConnectButton->setDefault(true);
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
        // Return never disconnects.
        ConnectButton->setDefault(false);
        // After a stop only a new connection tells what the instrument now holds.
        TransferButton->setEnabled(connected &&
                                   connection.stage() != DeviceConnection::Stage::Stopped);
        portFollower->follow(false);
        break;
    }
    }
    // An unfinished update gets its bar back in whatever state the window is, unless the hint has
    // been shown again since the top of this method; PortListFollower holds that label too.
    if (updateUnfinished_ && HintText->isHidden())
        progressBar->show();
    showReadBack();
}

// Beside the version field, until the next update or connection: what the update left running.
void MainWindow::showReadBack()
{
    // Dropping the text in the other states keeps the result of one connection from turning up in
    // the next.
    if (connectionState != ConnectionState::Connected)
        readBackText_.clear();
    if (readBackText_.isEmpty())
        return;
    HintText->setText(readBackText_);
    HintText->show();
}

void MainWindow::readBackEnded(bool answered)
{
    // Kept in a field because each refreshControls() hides the hint; showReadBack() at its end
    // then puts the text back.
    readBackText_ = answered ? FirmwareTransfer::nowRunsText(link.firmwareVersion)
                             : FirmwareTransfer::notReadBackText();
    showReadBack();
}

// One button does both jobs: from Idle it opens the ports, from Connecting or Connected it closes
// them. When opening fails the state stays Idle, and the refresh restores the matching controls.
void MainWindow::Connect()
{
    if (connectionState == ConnectionState::Idle) {
        if (openChosenPorts())
            connectionState = ConnectionState::Connecting;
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
    if (connection.open(inputRow, outputRow, portFollower->inputName(),
                        portFollower->outputName()) == DeviceConnection::OpenResult::Opened)
        return true;
    // Logged ahead of the box, which holds this method up until the user answers.
    connection.logNotBegun(SessionLog::Work::Connect, connection.refusalText());
    QMessageBox::warning(this, UpdateTitle, connection.refusal());
    return false;
}

void MainWindow::closePorts()
{
    // Given up on after the hint that nothing answers: a connect that failed.
    if (connectionState == ConnectionState::Connecting && !HintText->isHidden())
        connection.logNotBegun(SessionLog::Work::Connect, noAnswerText);
    // Marked and logged before close(), while transferRunning() can still tell that an update is
    // being cut short.
    if (transferRunning()) {
        markUnfinished();
        connection.logWork(stoppedByUserText);
    }
    connection.close();
    connectionState = ConnectionState::Idle;
}

// Sets the flag by which refreshControls() and eventFilter() bring the bar back. It holds until
// the next Transfer() or identification. QProgressBar replaces %p with the percentage, so a bar
// stopped at a quarter reads "25% — the update did not finish".
void MainWindow::markUnfinished()
{
    updateUnfinished_ = true;
    progressBar->setFormat(tr("%p% — the update did not finish"));
}

// The identify request has gone again, so an instrument plugged in or switched on late still
// answers; meanwhile the user learns that nothing answers yet.
void MainWindow::identifyUnanswered()
{
    // A signal that comes after the user has disconnected, or after the device has answered, must
    // not put the hint up.
    if (connectionState != ConnectionState::Connecting)
        return;
    TryConText->hide();
    HintText->setText(noAnswerText());
    // The visible hint is also what closePorts() takes as the sign that the connect failed.
    HintText->show();
}

// Copies serial number and version from the link into the window's own fields. Idle clears the two
// edits but not these fields, so they keep the last device's values after a disconnect.
void MainWindow::showDeviceInfo()
{
    serialText = link.serialText;
    firmwareVersion = link.firmwareVersion;
    SnEdit->setText(serialText);
    VersionEdit->setText(DeviceLink::versionDisplayText(firmwareVersion));
}

// The ports close at once, the window half a second later. The timer belongs to the window and
// lapses if the window is destroyed first.
void MainWindow::close1()
{
    closePorts();
    QTimer::singleShot(CloseDelayMs, this, &QWidget::close);
}

// Closing during an update would leave the instrument without complete firmware.
void MainWindow::closeEvent(QCloseEvent* event)
{
    if (transferRunning()) {
        if (!CloseQuestion::closeAnyway(this, UpdateTitle)) {
            // Ignoring the event keeps the window open, and the transfer goes on.
            event->ignore();
            return;
        }
        closedDuringUpdate = true;
        connection.logWork(stoppedByUserText);
    }
    event->accept();
}

// A window that closes hides its children too; only a hint hidden itself gives the place back.
bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == HintText && event->type() == QEvent::Show)
        progressBar->hide();
    else if (watched == HintText && event->type() == QEvent::Hide && HintText->isHidden() &&
             updateUnfinished_)
        progressBar->show();
    // The filter only watches: it passes both events on, so the label still handles them itself.
    return QMainWindow::eventFilter(watched, event);
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (!enter || connectionState != ConnectionState::Idle || !ConnectButton->isEnabled()) {
        QMainWindow::keyPressEvent(event);
        return;
    }
    // Goes through the button, so the key takes the same path to Connect() as a mouse click.
    ConnectButton->click();
}

bool MainWindow::event(QEvent* event)
{
    // An event the connection takes ends here; QMainWindow sees only those it leaves.
    return connection.takeEvent(event) || QMainWindow::event(event);
}

void MainWindow::identified()
{
    // Cleared before the refresh, which would otherwise bring the unfinished bar back. An
    // identification outside Connecting leaves the state alone and only renews the device fields.
    updateUnfinished_ = false;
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
    // Needed after the refresh, which shows the bar again when an earlier update did not finish.
    progressBar->hide();
}

void MainWindow::Transfer()
{
    progressBar->setMinimum(0);
    // The bar counts progress steps, not bytes: a finished block adds 1 while the count is below
    // ProgressFineSteps and ProgressCoarseStep from there on.
    progressBar->setMaximum(FirmwareTransfer::ProgressTotal);
    progressBar->setValue(0);
    progressBar->show();
    // Both buttons stay off until a refreshControls() gives them back, be it after success, a
    // stop, a status 0 or a failed start.
    TransferButton->setEnabled(false);
    ConnectButton->setEnabled(false);
    presetExchange.presetRetries = 0;
    updateUnfinished_ = false;
    // A text left from the last update would return with the next refresh and take the bar's
    // place.
    readBackText_.clear();
    HintText->hide();
    // Removes the wording markUnfinished() may have left in the format.
    progressBar->setFormat(QStringLiteral("%p%"));
    transferClock.start();
    timeLeft.start(0, 0);
    if (connection.startUpdate())
        return;
    // Nothing was started, and updateUnfinished_ is false by now, so this refresh also hides the
    // bar shown above.
    refreshControls();
    QMessageBox::warning(this, UpdateTitle, DeviceConnection::imageUnreadableText());
}

void MainWindow::showProgress(std::int32_t count)
{
    // The bar text is handed over as a function, which leaves it to ProgressPace whether and when
    // to work it out.
    progressPace.show(progressBar, count, [this, count] {
        return timeLeft.barFormat(count, FirmwareTransfer::ProgressTotal, transferClock.elapsed(),
                                  connection.retryCauses());
    });
}

void MainWindow::completeTransfer(std::int32_t retries)
{
    // The whole image is in: the bar says so before the box does.
    showProgress(FirmwareTransfer::ProgressTotal);
    const QString text = FirmwareTransfer::successText(retries);
    connection.logWork([retries] { return FirmwareTransfer::successText(retries); });
    // Asked for before the box opens. Signals still arrive while the box waits, so readBackEnded()
    // may run in the meantime; the refresh after the box then shows its text again.
    connection.readBack();
    QMessageBox::warning(this, UpdateTitle, text, QMessageBox::Ok, QMessageBox::NoButton);
    refreshControls();
    progressBar->hide();
}

// The bar stays where the transfer stopped and says that it did not finish; the controls come
// back so the user can disconnect, or connect again when the ports are gone.
void MainWindow::updateStopped(WorkStop::Reason reason)
{
    // With the ports closed the window returns to Idle and offers Connect. Otherwise it stays as
    // it was, and a Stopped stage keeps Update off until the user reconnects.
    if (connection.stage() == DeviceConnection::Stage::Closed)
        connectionState = ConnectionState::Idle;
    // Has to precede the refresh, which shows the bar again only when the flag is set.
    markUnfinished();
    refreshControls();
    const QString text = connection.updateStopText(reason);
    connection.logWork([this, reason] { return connection.updateStopText(reason); });
    QMessageBox::warning(this, UpdateTitle, text, QMessageBox::Ok, QMessageBox::NoButton);
}

// Handles the state as updateStopped() does, but for ports lost with no work under way, so no
// update is marked unfinished.
void MainWindow::portsGone(WorkStop::Reason reason)
{
    if (connection.stage() == DeviceConnection::Stage::Closed)
        connectionState = ConnectionState::Idle;
    refreshControls();
    QMessageBox::warning(this, UpdateTitle, connection.stopText(reason, WorkStop::Work::Nothing),
                         QMessageBox::Ok, QMessageBox::NoButton);
}

// The hint takes the bar's place while the ports are away; the bar comes back with them.
void MainWindow::portsAway()
{
    HintText->setText(connection.awayText());
    HintText->show();
}

void MainWindow::portsBack()
{
    HintText->hide();
    // eventFilter() brings the bar back only for an unfinished update; for one still running it
    // has to be shown here.
    if (transferRunning())
        progressBar->show();
}

bool MainWindow::startPresetExchange(bool store, const PresetStore* reference)
{
    if (connectionState != ConnectionState::Connected ||
        connection.stage() != DeviceConnection::Stage::Ready)
        return false;
    // Verify without a reference falls back on the last store pass, which must have been complete.
    if (!store && reference == nullptr && !presetExchange.storeComplete())
        return false;
    // The reference replaces what the last store pass read. The checks above come first, so a call
    // they refuse leaves presetStore untouched; a reference that is presetStore itself needs no
    // copy.
    if (!store && reference != nullptr && reference != &presetExchange.presetStore)
        presetExchange.presetStore = *reference;
    return connection.startExchange(store);
}

// The pass's last box runs while the exchange still stands past its last bank.
void MainWindow::endPresetExchange(PresetExchange::Outcome outcome)
{
    connection.logWork([this, outcome] { return presetExchange.outcomeText(outcome); });
    // A complete pass with 0 retries ends without a box; a single retry or another outcome brings
    // one up.
    if (outcome != PresetExchange::Outcome::Complete || presetExchange.presetRetries > 0)
        QMessageBox::warning(this, PresetTitle, presetExchange.outcomeText(outcome),
                             QMessageBox::Ok, QMessageBox::NoButton);
    progressBar->hide();
    // Two delays add up: 500 ms until close1() closes the ports, then 500 ms more until the window
    // closes, about one second in all.
    QTimer::singleShot(CloseDelayMs, this, &MainWindow::close1);
}
