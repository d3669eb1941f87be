// The update window through the real port on the fake WinMM, with the simulated instrument as
// the fake's peer: connection states, device display, the transfer's counting and the preset
// exchange.
#include "EventLoop.h"
#include "FakeWinmm.h"
#include "FirmwareVersions.h"
#include "InstrumentCable.h"
#include "MainWindow.h"
#include "ModalCloser.h"
#include "TestImage.h"
#include "TestMain.h"

#include <QApplication>
#include <QtTest>

#include <cstring>
#include <initializer_list>
#include <memory>

// Drives the main window the way a user would and checks three things: the widgets, the messages
// that reach the fake driver, and what the simulated device holds afterwards. A typical test opens
// the window, puts a cable with its instrument on the other end, sets faults or holds replies
// back, connects, starts an update or a preset exchange, and lets everything settle before
// comparing. Message counts start at 0 with the identify request, so the first firmware or preset
// message is message 1. The fake's state is shared by the whole process, so it is reset before
// each run and must show no open port after it. The two metatype declarations let these enums be
// columns of test data.
Q_DECLARE_METATYPE(sim::Noise)
Q_DECLARE_METATYPE(fakewinmm::Function)

namespace
{

using Bytes = sim::Bytes;
using Identity = sim::SimulatedInstrument::Identity;

using testsupport::SingleModeVersion;
using testsupport::SplitModeVersion;
using testsupport::withVersion;

// A message from the device: F0 00 11 22 02, four data bytes, the reply byte, payload, F7.
Bytes deviceReply(std::uint8_t replyByte, std::initializer_list<std::uint8_t> payload = {})
{
    // Reserved first: GCC 12 warns (wrongly) about inserting after a short initializer list.
    Bytes bytes;
    // Nine header bytes, the reply byte and the closing F7 make 11, so a status reply with one
    // payload byte takes 12.
    bytes.reserve(11 + payload.size());
    for (std::uint8_t byte : {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00})
        bytes.push_back(byte);
    bytes.push_back(replyByte);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    bytes.push_back(0xF7);
    return bytes;
}

// The byte after the nine header bytes selects the request and is 0 here, with no payload behind
// it. The connect test compares this with the whole list of sent messages, so an extra message at
// connect time fails it.
const Bytes IdentifyRequest = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};

// Takes the program before the bank, in the order of the bytes in the message and the reverse of
// preset(bank, program). presetRequest(3, 2) therefore asks for program 3 of bank 2.
Bytes presetRequest(std::uint8_t program, std::uint8_t bank)
{
    return {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, program, bank, 0xF7};
}

// Device presets that differ from program to program and byte to byte.
void fillPresets(sim::SimulatedInstrument& instrument)
{
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int program = 0; program < PresetStore::ProgramsPerBank; ++program) {
            std::uint8_t* bytes = instrument.preset(bank, program);
            // The sum is cut to one byte. Bank 1, program 2, byte 3 gives 7 + 26 + 93 = 126, and
            // bank 15, program 127, byte 10 gives 2066, which wraps to 18. Neighbouring bytes,
            // programs and banks get different values, so a reply stored one place off shows up in
            // a comparison.
            for (std::size_t i = 0; i < PresetStore::ProgramBytes; ++i)
                bytes[i] = static_cast<std::uint8_t>(bank * 7 + program * 13 + i * 31);
        }
}

// A reference store holding exactly what the device holds, in the store's form.
std::unique_ptr<PresetStore> copyOfDevice(const sim::SimulatedInstrument& instrument)
{
    // Goes through fromDevice() instead of copying bytes, because the two forms differ: in bank 0
    // byte 128 of a stored program is 2 higher than on the device. A plain copy would make a
    // verify pass see differences in bank 0.
    auto store = std::make_unique<PresetStore>();
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int program = 0; program < PresetStore::ProgramsPerBank; ++program)
            store->fromDevice(bank, program, instrument.preset(bank, program));
    return store;
}

// The device's presets in the store's form equal the reference.
bool deviceHolds(const sim::SimulatedInstrument& instrument, const PresetStore& reference)
{
    // Converts the device's presets first, so both sides have bank 0 in the same form. The
    // temporary store lives until the end of the whole expression, which keeps its bytes valid
    // during the comparison.
    return std::memcmp(copyOfDevice(instrument)->bytes, reference.bytes, PresetStore::TotalBytes) ==
           0;
}

// Used as the message of QVERIFY2, which may be evaluated even when the check passes. The list is
// then empty and front() must not be called on it, hence the empty string.
const char* firstViolation(const sim::SimulatedInstrument& instrument)
{
    return instrument.violations().empty() ? "" : instrument.violations().front().c_str();
}

// Progress after n blocks have gone out: 1 per block up to 2048, then 10.
std::int32_t progressAfter(std::int32_t blocks)
{
    // Block 2048 still counts 1, and the step changes with the one after it: 2048 blocks give
    // 2048, 2049 give 2058 and 2050 give 2068. All 2928 blocks of an update give 2048 + 880 * 10 =
    // 10848.
    return blocks <= FirmwareTransfer::ProgressFineSteps
               ? blocks
               : FirmwareTransfer::ProgressFineSteps +
                     (blocks - FirmwareTransfer::ProgressFineSteps) *
                         FirmwareTransfer::ProgressCoarseStep;
}

} // namespace

// QtTest runs each private slot as a test, takes the rows from the slot of the same name ending in
// _data, and calls init() and cleanup() around every row. The helpers are private but not slots,
// so they are not run as tests. The tests read the window's widgets, transfer and exchange state
// directly, so renaming or moving those members breaks them.
class WindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void startUpState();
    void refreshControlsPerState_data();
    void refreshControlsPerState();
    void connectShowsDeviceThenDisconnects();
    void connectFailsOnEitherPort_data();
    void connectFailsOnEitherPort();
    void portLists_data();
    void portLists();
    void identifyReplyWhileIdle();
    void versionText_data();
    void versionText();
    void closeOneClosesPortsAtOnceWindowLater();

    void progressScale_data();
    void progressScale();
    void firmwareRepliesOutsideTransfer_data();
    void firmwareRepliesOutsideTransfer();
    void finalMessageWaitsForAcceptance_data();
    void finalMessageWaitsForAcceptance();
    void statusZeroDuringTransfer();
    void statusZeroThenRestart();
    void noiseChangesNothingSent_data();
    void noiseChangesNothingSent();

    void unsolicitedPresetTrafficIgnored();
    void presetExchangeRefused_data();
    void presetExchangeRefused();
    void storePass();
    void storeDropsMalformedReply();
    void verifyPass_data();
    void verifyPass();
    void verifyBankZeroWriteBack();
    void verifyGivesUpAfterThreeWriteBacks();
    void silentDeviceEndsExchange_data();
    void silentDeviceEndsExchange();
    void presetRepliesWhileFinalBoxOpen();

private:
    void openWindow();
    void connectTo(InstrumentCable& peer);
    void deliver(InstrumentCable& peer, const Bytes& message);
    void runUpdate(InstrumentCable& peer);

    // Outlives the locals of a test function: the cable, the closer and the reference store are
    // already gone when cleanup() destroys the window.
    std::unique_ptr<MainWindow> window;
};

void WindowTest::init()
{
    // Clears what an earlier test left in the fake, such as other device lists, a pending failure
    // or the log of sent messages. Tests that count messages or expect the default ports rely on
    // this.
    fakewinmm::reset();
}

void WindowTest::cleanup()
{
    // The window goes first, since several tests end while still connected or in the middle of a
    // transfer and its destruction has to close the ports. The fake then finishes its outstanding
    // work before the open ports are counted.
    window.reset();
    fakewinmm::waitIdle();
    QCOMPARE(fakewinmm::openInputPorts(), 0);
    QCOMPARE(fakewinmm::openOutputPorts(), 0);
}

void WindowTest::openWindow()
{
    // Devices have to be set in the fake before this runs, as portLists() does, so that the window
    // finds them when it fills its lists.
    window = std::make_unique<MainWindow>();
    window->show();
    window->initWindow();
}

void WindowTest::connectTo(InstrumentCable& peer)
{
    // Needs an open window and a cable whose replies are not held, because settling has to bring
    // the identify reply all the way to the window. Tests that look at the state in between click
    // the button themselves.
    window->ConnectButton->click();
    testsupport::settle(peer);
    QCOMPARE(window->connectionState, ConnectionState::Connected);
}

void WindowTest::deliver(InstrumentCable& peer, const Bytes& message)
{
    // Puts the message straight on the fake's input instead of having the instrument answer
    // something. Settling afterwards means that anything the window sends in return is already
    // counted when the caller compares messagesSeen().
    QVERIFY(fakewinmm::deliverSysEx(message));
    testsupport::settle(peer);
}

void WindowTest::runUpdate(InstrumentCable& peer)
{
    // A click on a disabled button does nothing in Qt, so without this check a wrongly disabled
    // button would show up only later as a missing transfer. The end of an update opens a message
    // box, so callers create a ModalCloser before they call this.
    QVERIFY(window->TransferButton->isEnabled());
    window->TransferButton->click();
    testsupport::settle(peer);
}

void WindowTest::startUpState()
{
    openWindow();
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(window->ConnectButton->isEnabled());
    QCOMPARE(window->TransferButton->text(), QStringLiteral("Update"));
    QVERIFY(!window->TransferButton->isEnabled());
    // isHidden() reports whether the widget itself was hidden, independent of whether its parent
    // is on screen yet.
    QVERIFY(window->progressBar->isHidden());
    QVERIFY(window->TryConText->isHidden());
    QVERIFY(window->MidiInList->isEnabled());
    QVERIFY(window->MidiOutList->isEnabled());
    QCOMPARE(window->MidiInList->count(), 1);
    QCOMPARE(window->MidiInList->item(0)->text(), QStringLiteral("Fake In 0"));
    QCOMPARE(window->MidiOutList->item(0)->text(), QStringLiteral("Fake Out 0"));
    QCOMPARE(window->MidiInList->currentRow(), 0);
    QCOMPARE(window->MidiOutList->currentRow(), 0);
    QVERIFY(!window->IconLabel->pixmap().isNull());
    // At rest the counter stands at the total, not at 0: the total means that no block is left to
    // send. It is no sign that the device has accepted the last one, as
    // finalMessageWaitsForAcceptance() shows.
    QCOMPARE(window->transfer.progressCount, FirmwareTransfer::ProgressTotal);
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QCOMPARE(window->presetExchange.programIndex, 0);
    // Opening the window must not send anything; the first message goes out when Connect is
    // pressed.
    QVERIFY(fakewinmm::calls(fakewinmm::Function::OutLongMsg).empty());
}

void WindowTest::refreshControlsPerState_data()
{
    // An int rather than the enum, so that a row can carry 7, which is none of the known states.
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("changes");
    QTest::addColumn<bool>("tryConnectShown");
    QTest::addColumn<bool>("listsEnabled");
    QTest::addColumn<QString>("connectText");
    QTest::addColumn<bool>("transferEnabled");
    QTest::addColumn<bool>("infoCleared");

    QTest::newRow("idle") << 0 << true << false << true << "Connect" << false << true;
    QTest::newRow("connecting") << 1 << true << true << false << "Disconnect" << false << false;
    QTest::newRow("connected") << 2 << true << false << false << "Disconnect" << true << false;
    // Here the other columns are not results. They only choose the starting values, and the test
    // checks that nothing moves away from them: with tryConnectShown false the text starts shown
    // and has to stay shown.
    QTest::newRow("no such state") << 7 << false << false << false << "" << false << false;
}

void WindowTest::refreshControlsPerState()
{
    QFETCH(int, state);
    QFETCH(bool, changes);
    QFETCH(bool, tryConnectShown);
    QFETCH(bool, listsEnabled);
    QFETCH(QString, connectText);
    QFETCH(bool, transferEnabled);
    QFETCH(bool, infoCleared);

    openWindow();
    // Every widget starts opposite to what the state asks for.
    window->TryConText->setVisible(!tryConnectShown);
    // The bar and the Connect button have no column of their own, because each of the three known
    // states hides the one and enables the other. They therefore start shown and disabled.
    window->progressBar->show();
    window->MidiInList->setEnabled(!listsEnabled);
    window->MidiOutList->setEnabled(!listsEnabled);
    window->ConnectButton->setText(QStringLiteral("before"));
    window->ConnectButton->setEnabled(false);
    window->TransferButton->setEnabled(!transferEnabled);
    window->SnEdit->setText(QStringLiteral("sn"));
    window->VersionEdit->setText(QStringLiteral("version"));

    // The state is set by hand with no port open and no device present, so whatever changes in the
    // widgets comes from refreshControls() alone.
    window->connectionState = static_cast<ConnectionState>(state);
    window->refreshControls();

    if (!changes) {
        // Each comparison in this branch checks the starting value, which is the opposite of the
        // column. isHidden() equal to tryConnectShown means that the text is still as it was set
        // above.
        QCOMPARE(window->TryConText->isHidden(), tryConnectShown);
        QVERIFY(!window->progressBar->isHidden());
        QCOMPARE(window->MidiInList->isEnabled(), !listsEnabled);
        QCOMPARE(window->ConnectButton->text(), QStringLiteral("before"));
        QVERIFY(!window->ConnectButton->isEnabled());
        QCOMPARE(window->TransferButton->isEnabled(), !transferEnabled);
        QCOMPARE(window->SnEdit->text(), QStringLiteral("sn"));
        return;
    }
    QCOMPARE(!window->TryConText->isHidden(), tryConnectShown);
    QVERIFY(window->progressBar->isHidden());
    QCOMPARE(window->MidiInList->isEnabled(), listsEnabled);
    QCOMPARE(window->MidiOutList->isEnabled(), listsEnabled);
    QCOMPARE(window->ConnectButton->text(), connectText);
    QVERIFY(window->ConnectButton->isEnabled());
    QCOMPARE(window->TransferButton->isEnabled(), transferEnabled);
    QCOMPARE(window->SnEdit->text().isEmpty(), infoCleared);
    QCOMPARE(window->VersionEdit->text().isEmpty(), infoCleared);
}

void WindowTest::connectShowsDeviceThenDisconnects()
{
    openWindow();
    InstrumentCable peer(withVersion(SplitModeVersion));
    // Keeps the sent request from completing, which holds the window in the connecting state long
    // enough to look at it. With completion left on, the reply could overtake the checks below.
    fakewinmm::setAutoComplete(false);
    window->ConnectButton->click();

    // Waiting for the identify reply.
    QCOMPARE(window->connectionState, ConnectionState::Connecting);
    QVERIFY(!window->TryConText->isHidden());
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Disconnect"));
    QVERIFY(!window->TransferButton->isEnabled());
    QVERIFY(!window->MidiInList->isEnabled());
    QCOMPARE(fakewinmm::sentMessages(), std::vector<Bytes>{IdentifyRequest});

    // Automatic completion is switched back on first, for whatever follows; completeOutput() then
    // finishes the one message still pending and the reply can come.
    fakewinmm::setAutoComplete(true);
    fakewinmm::completeOutput();
    testsupport::settle(peer);
    QCOMPARE(window->connectionState, ConnectionState::Connected);
    QVERIFY(window->TryConText->isHidden());
    QVERIFY(window->TransferButton->isEnabled());
    QCOMPARE(window->VersionEdit->text(), QStringLiteral("2.10"));
    QCOMPARE(window->SnEdit->text().size(), 11);
    // The serial text exists in three places, the edit field, the link and the window, and they
    // must agree after the reply.
    QCOMPARE(window->SnEdit->text(), window->link.serialText);
    QCOMPARE(window->serialText, window->link.serialText);
    QCOMPARE(window->firmwareVersion, std::int32_t{SplitModeVersion});

    window->ConnectButton->click();
    // There is no settling between the click and the checks: disconnecting changes the state,
    // clears the device fields and closes both ports before click() returns.
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(window->SnEdit->text().isEmpty());
    QVERIFY(window->VersionEdit->text().isEmpty());
    QVERIFY(window->MidiInList->isEnabled());
    QCOMPARE(fakewinmm::openInputPorts(), 0);
    QCOMPARE(fakewinmm::openOutputPorts(), 0);
}

void WindowTest::connectFailsOnEitherPort_data()
{
    QTest::addColumn<fakewinmm::Function>("failing");
    QTest::newRow("input") << fakewinmm::Function::InOpen;
    QTest::newRow("output") << fakewinmm::Function::OutOpen;
}

void WindowTest::connectFailsOnEitherPort()
{
    QFETCH(fakewinmm::Function, failing);
    openWindow();
    InstrumentCable peer;
    // Only the next call of the chosen function fails, so in one row the input port cannot be
    // opened and in the other the output port. Everything after this must come out the same in
    // both rows.
    fakewinmm::failNext(failing, MMSYSERR_ERROR);
    ModalCloser closer;
    window->ConnectButton->click();
    testsupport::settle(peer);

    // The user is told which ports and what to try.
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].icon, QMessageBox::Warning);
    // Both port names must appear whichever port failed. Case is ignored so that a hint may also
    // stand at the start of a sentence.
    for (const char* named : {"\"Fake In 0\"", "\"Fake Out 0\"", "another program", "unplug"})
        QVERIFY2(closer.boxes[0].text.contains(QLatin1String(named), Qt::CaseInsensitive), named);
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(window->ConnectButton->isEnabled());
    QVERIFY(!window->TransferButton->isEnabled());
    QVERIFY(window->TryConText->isHidden());
    QVERIFY(fakewinmm::calls(fakewinmm::Function::OutLongMsg).empty());
    // Whichever port did open before the failure has to be closed again, or it would stay taken
    // and block the next attempt.
    QCOMPARE(fakewinmm::openInputPorts(), 0);
    QCOMPARE(fakewinmm::openOutputPorts(), 0);
}

void WindowTest::portLists_data()
{
    QTest::addColumn<int>("inputs");
    QTest::addColumn<int>("outputs");
    QTest::newRow("no input") << 0 << 1;
    QTest::newRow("no output") << 1 << 0;
    // These rows lie on and beyond the limit of the lists, once for each direction, with the other
    // direction small so that a limit applied to the wrong list is noticed.
    QTest::newRow("exactly 100") << 100 << 100;
    QTest::newRow("more than 100 outputs") << 2 << 130;
    QTest::newRow("more than 100 inputs") << 101 << 3;
}

void WindowTest::portLists()
{
    QFETCH(int, inputs);
    QFETCH(int, outputs);
    const auto names = [](const char* kind, int count) {
        std::vector<std::u16string> list;
        for (int i = 0; i < count; ++i)
            list.push_back(
                QStringLiteral("%1 %2").arg(QLatin1String(kind)).arg(i).toStdU16String());
        return list;
    };
    // Must come before openWindow(), because the test expects the window to list these devices
    // without any further step.
    fakewinmm::setInputDevices(names("In", inputs));
    fakewinmm::setOutputDevices(names("Out", outputs));
    openWindow();

    const struct {
        QListWidget* list;
        const char* kind;
        int devices;
    } lists[] = {{window->MidiInList, "In", inputs}, {window->MidiOutList, "Out", outputs}};
    for (const auto& expected : lists) {
        // Devices past the limit are left out and the rest keep their order, so row r shows device
        // r. With 0 devices nothing is shown and the loop below does not run.
        const int shown = std::min(expected.devices, MainWindow::MaxListedDevices);
        QCOMPARE(expected.list->count(), shown);
        for (int row = 0; row < shown; ++row)
            QCOMPARE(expected.list->item(row)->text(),
                     QStringLiteral("%1 %2").arg(QLatin1String(expected.kind)).arg(row));
        // Qt reports -1 as the current row when nothing is selected, which is the case for an
        // empty list; otherwise the first port is preselected.
        QCOMPARE(expected.list->currentRow(), shown == 0 ? -1 : 0);
    }

    // An empty list leaves nothing to connect to: Connect waits for a port.
    const bool bothPresent = inputs > 0 && outputs > 0;
    QCOMPARE(window->ConnectButton->isEnabled(), bothPresent);
    InstrumentCable peer;
    // Clicked in every row: where a list is empty the button is disabled, the click does nothing,
    // and the window has to stay idle without having sent a message.
    window->ConnectButton->click();
    testsupport::settle(peer);
    QCOMPARE(window->connectionState,
             bothPresent ? ConnectionState::Connected : ConnectionState::Idle);
    QCOMPARE(fakewinmm::calls(fakewinmm::Function::OutLongMsg).empty(), !bothPresent);
    if (bothPresent)
        window->ConnectButton->click();
}

void WindowTest::identifyReplyWhileIdle()
{
    openWindow();
    InstrumentCable peer(withVersion(0x0402));
    window->ConnectButton->click();
    // The reply is on its way to the window when the user presses Disconnect.
    fakewinmm::waitIdle();
    window->ConnectButton->click();
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QVERIFY(window->SnEdit->text().isEmpty());
    testsupport::settle(peer);

    // A late reply still fills in version and serial number, but it must not turn an idle window
    // back into a connected one: the button, the lists and Update stay as they are when idle.
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QCOMPARE(window->VersionEdit->text(), QStringLiteral("2.04"));
    QCOMPARE(window->SnEdit->text(), window->link.serialText);
    QVERIFY(!window->SnEdit->text().isEmpty());
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(!window->TransferButton->isEnabled());
    QVERIFY(window->MidiInList->isEnabled());
}

void WindowTest::versionText_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("text");
    // The low byte is the number before the point and the high byte the one after it, shown in
    // decimal with at least two digits. 0x0402 gives 2 and 4, so 2.04; 0x3C02 gives 2 and 60, so
    // 2.60; 0x0003 gives 3.00.
    QTest::newRow("minor below 10") << 0x0402 << "2.04";
    QTest::newRow("2.09") << 0x0902 << "2.09";
    QTest::newRow("2.10") << 0x0A02 << "2.10";
    QTest::newRow("1.11") << 0x0B01 << "1.11";
    QTest::newRow("2.60") << 0x3C02 << "2.60";
    QTest::newRow("3.00") << 0x0003 << "3.00";
}

void WindowTest::versionText()
{
    QFETCH(int, version);
    QFETCH(QString, text);
    openWindow();
    InstrumentCable peer(withVersion(static_cast<std::uint16_t>(version)));
    connectTo(peer);
    QCOMPARE(window->VersionEdit->text(), text);
    window->ConnectButton->click();
}

void WindowTest::closeOneClosesPortsAtOnceWindowLater()
{
    openWindow();
    InstrumentCable peer;
    connectTo(peer);
    // State and ports change inside the call, while the window is still visible right after it and
    // disappears only once the event loop has run. The 5000 ms below are an upper limit for the
    // wait, not a delay.
    window->close1();
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QCOMPARE(fakewinmm::openInputPorts(), 0);
    QCOMPARE(fakewinmm::openOutputPorts(), 0);
    QVERIFY(window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
}

void WindowTest::progressScale_data()
{
    QTest::addColumn<int>("version");
    // Replies are held from this firmware message on: it is the last one sent.
    QTest::addColumn<int>("lastSent");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("bar");

    // In single mode each message carries one block. The count includes the block still waiting
    // for its answer and the bar does not, so the bar is one block behind: with 2049 blocks out
    // the count is 2048 + 10 = 2058 and the bar 2048.
    QTest::newRow("single, first block") << 0x0902 << 0 << 1 << 0;
    QTest::newRow("single, 2047 blocks") << 0x0902 << 2046 << 2047 << 2046;
    QTest::newRow("single, 2048 blocks") << 0x0902 << 2047 << 2048 << 2047;
    QTest::newRow("single, first 512 block") << 0x0902 << 2048 << 2058 << 2048;
    QTest::newRow("single, second 512 block") << 0x0902 << 2049 << 2068 << 2058;
    // In split mode a block takes three messages up to block 2048 and five after that, and it
    // counts only when its last part has gone out. Message 3 * 2048 + 3 is the fourth of five
    // parts, so the count stays at 2048; the next message completes the block and makes it 2058.
    QTest::newRow("split, first part") << 0x0A02 << 0 << 0 << 0;
    QTest::newRow("split, second part") << 0x0A02 << 1 << 0 << 0;
    QTest::newRow("split, first block done") << 0x0A02 << 2 << 1 << 0;
    QTest::newRow("split, 2048 blocks") << 0x0A02 << 3 * 2048 - 1 << 2048 << 2047;
    QTest::newRow("split, in a 512 block") << 0x0A02 << 3 * 2048 + 3 << 2048 << 2048;
    QTest::newRow("split, first 512 block done") << 0x0A02 << 3 * 2048 + 4 << 2058 << 2048;
}

void WindowTest::progressScale()
{
    QFETCH(int, version);
    QFETCH(int, lastSent);
    QFETCH(int, count);
    QFETCH(int, bar);
    openWindow();
    InstrumentCable peer(withVersion(static_cast<std::uint16_t>(version)));
    connectTo(peer);
    // Message 0 was the identify request.
    peer.holdFrom(static_cast<std::uint64_t>(lastSent) + 1);
    window->TransferButton->click();
    testsupport::settle(peer);

    // The identify request plus firmware messages 0 to lastSent. For lastSent 2047 that is 1 +
    // 2048 = 2049, and nothing more may go out, because the window sends the next message only
    // after the reply to the last one.
    QCOMPARE(peer.messagesSeen(), static_cast<std::uint64_t>(lastSent) + 2);
    QCOMPARE(window->transfer.progressCount, count);
    QCOMPARE(window->progressBar->value(), bar);
    QCOMPARE(window->progressBar->maximum(), FirmwareTransfer::ProgressTotal);
    QVERIFY(!window->progressBar->isHidden());
    QVERIFY(!window->TransferButton->isEnabled());
    QVERIFY(!window->ConnectButton->isEnabled());
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
    // The formula takes blocks, and only in single mode is the number of messages also the number
    // of blocks. Split rows rely on the table alone.
    if (version == SingleModeVersion)
        QCOMPARE(window->transfer.progressCount, progressAfter(lastSent + 1));
}

void WindowTest::firmwareRepliesOutsideTransfer_data()
{
    QTest::addColumn<bool>("afterUpdate");
    QTest::newRow("before any transfer") << false;
    QTest::newRow("after the end") << true;
}

// With nothing outstanding, no acceptance or rejection makes the window send.
void WindowTest::firmwareRepliesOutsideTransfer()
{
    QFETCH(bool, afterUpdate);
    openWindow();
    InstrumentCable peer(withVersion(SingleModeVersion));
    connectTo(peer);
    ModalCloser closer;
    if (afterUpdate) {
        runUpdate(peer);
        QCOMPARE(closer.boxes.size(), 1);
    }
    // Taken after the connect and, in the second row, after the whole update, so the comparison
    // below covers the stray replies only.
    const std::uint64_t sent = peer.messagesSeen();
    for (std::uint8_t replyByte : {0x24, 0x25, 0x26, 0x27, 0x24})
        deliver(peer, deviceReply(replyByte));

    QCOMPARE(peer.messagesSeen(), sent);
    QCOMPARE(window->transfer.progressCount, FirmwareTransfer::ProgressTotal);
    QVERIFY(window->progressBar->isHidden());
    QVERIFY(window->TransferButton->isEnabled());
    // Stray replies after an update must not announce its end a second time, and without an update
    // there must be no box at all.
    QCOMPARE(closer.boxes.size(), afterUpdate ? 1 : 0);
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
}

void WindowTest::finalMessageWaitsForAcceptance_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("messages"); // firmware messages of a transfer without rejection
    QTest::addColumn<bool>("rejectLast");
    // 2928 is 2048 blocks of the first size plus 880 of the second. Split, the same blocks take 3
    // * 2048 + 5 * 880 = 10544 messages.
    QTest::newRow("single") << 0x0902 << 2928 << false;
    QTest::newRow("split") << 0x0A02 << 3 * 2048 + 5 * 880 << false;
    QTest::newRow("single, last block rejected") << 0x0902 << 2928 << true;
    QTest::newRow("split, last block rejected") << 0x0A02 << 3 * 2048 + 5 * 880 << true;
}

// The last block has gone out, but until the device accepts it the transfer is not over.
void WindowTest::finalMessageWaitsForAcceptance()
{
    QFETCH(int, version);
    QFETCH(int, messages);
    QFETCH(bool, rejectLast);
    openWindow();
    InstrumentCable peer(withVersion(static_cast<std::uint16_t>(version)));
    if (rejectLast) {
        sim::SimulatedInstrument::Faults faults;
        // The instrument numbers firmware messages from 0 and leaves out the identify request, so
        // the last one is messages - 1 here, while the cable, which counts every message, knows it
        // as number `messages`.
        faults.rejectMessages = {static_cast<std::uint64_t>(messages) - 1};
        peer.instrument().setFaults(faults);
    }
    connectTo(peer);
    ModalCloser closer;
    // Message 0 was the identify request; the last firmware message is message `messages`.
    peer.holdFrom(static_cast<std::uint64_t>(messages));
    window->TransferButton->click();
    testsupport::settle(peer);

    QCOMPARE(peer.messagesSeen(), static_cast<std::uint64_t>(messages) + 1);
    QVERIFY(closer.boxes.isEmpty());
    // The counter is already at the total because every block has been sent, yet the transfer
    // still runs. Code that needs to know whether it is over has to ask transferRunning(), not the
    // counter.
    QCOMPARE(window->transfer.progressCount, FirmwareTransfer::ProgressTotal);
    QVERIFY(window->transferRunning());
    QVERIFY(!window->progressBar->isHidden());
    QVERIFY(window->progressBar->value() < FirmwareTransfer::ProgressTotal);
    QVERIFY(!window->TransferButton->isEnabled());
    QVERIFY(!window->ConnectButton->isEnabled());

    peer.release();
    testsupport::settle(peer);
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].title, QStringLiteral("Kelvane+ Update"));
    QCOMPARE(closer.boxes[0].text, rejectLast ? QStringLiteral("transfer successful, 1 retries")
                                              : QStringLiteral("transfer successful"));
    QCOMPARE(closer.boxes[0].icon, QMessageBox::Warning);
    QCOMPARE(closer.boxes[0].buttons, static_cast<int>(QMessageBox::Ok));
    // A rejection repeats the whole block, not just the part that was refused. The last block is
    // one message in single mode and five in split mode, so the device sees 2930 or 10550 messages
    // in all, the identify request included. Either way it counts as one retry.
    const int resent = rejectLast ? (version == SingleModeVersion ? 1 : 5) : 0;
    QCOMPARE(peer.messagesSeen(), static_cast<std::uint64_t>(messages + resent) + 1);
    QVERIFY(!window->transferRunning());
    QVERIFY(window->progressBar->isHidden());
    QVERIFY(window->TransferButton->isEnabled());
    QVERIFY(window->ConnectButton->isEnabled());
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Disconnect"));
    // firstDifference() gives -1 when the two images are equal, so this demands that the complete
    // flash matches, also after a rejection. The LL keeps both sides of QCOMPARE the same type.
    QCOMPARE(testimage::firstDifference(peer.instrument().flash(), testimage::expectedFlash()),
             -1LL);
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
}

// Status 0 gives the buttons back but the transfer goes on with the next acceptance.
void WindowTest::statusZeroDuringTransfer()
{
    openWindow();
    InstrumentCable peer(withVersion(SingleModeVersion));
    connectTo(peer);
    ModalCloser closer;
    // Message 100 is the hundredth firmware message, so the transfer stops with 100 blocks sent
    // and the last of them unanswered.
    peer.holdFrom(100);
    window->TransferButton->click();
    testsupport::settle(peer);
    const std::int32_t count = window->transfer.progressCount;

    deliver(peer, deviceReply(0x43, {0x00}));
    QVERIFY(window->progressBar->isHidden());
    QVERIFY(window->TransferButton->isEnabled());
    QVERIFY(window->ConnectButton->isEnabled());
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Disconnect"));
    // The position in the transfer must survive status 0; the held reply released below continues
    // from here to a complete image.
    QCOMPARE(window->transfer.progressCount, count);

    peer.release();
    testsupport::settle(peer);
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].text, QStringLiteral("transfer successful"));
    QCOMPARE(testimage::firstDifference(peer.instrument().flash(), testimage::expectedFlash()),
             -1LL);
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
}

// After status 0 on a transfer that stood still, Update starts again from the first block.
void WindowTest::statusZeroThenRestart()
{
    openWindow();
    InstrumentCable peer(withVersion(SplitModeVersion));
    connectTo(peer);
    ModalCloser closer;
    // The reply lost is the one to the last part of a block (firmware message 500).
    peer.holdFrom(501);
    window->TransferButton->click();
    testsupport::settle(peer);
    deliver(peer, deviceReply(0x43, {0x00}));
    // Throws the old reply away so that it cannot arrive during the new run and be taken for an
    // answer to its first message. Replies to the new run get through again.
    peer.dropHeld();
    // The number of messages sent so far is also the index of the first message of the new run in
    // the list fetched afterwards.
    const std::size_t before = fakewinmm::sentMessages().size();

    runUpdate(peer);
    const std::vector<Bytes> sent = fakewinmm::sentMessages();
    QVERIFY(sent.size() > before);
    const Bytes& restart = sent[before];
    QCOMPARE(restart.size(), std::size_t{143});
    QCOMPARE(int(restart[9]), 0x06); // first part of the block at 0
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].text, QStringLiteral("transfer successful"));
    QCOMPARE(testimage::firstDifference(peer.instrument().flash(), testimage::expectedFlash()),
             -1LL);
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
}

void WindowTest::noiseChangesNothingSent_data()
{
    QTest::addColumn<sim::Noise>("noise");
    QTest::newRow("other maker") << sim::Noise::OtherMakerSysEx;
    QTest::newRow("wrong device") << sim::Noise::WrongDeviceSysEx;
    QTest::newRow("short messages") << sim::Noise::ShortMessages;
    QTest::newRow("malformed frames") << sim::Noise::MalformedFrames;
    QTest::newRow("all") << sim::Noise::All;
}

// A noisy cable: the window sends exactly what it sends on a quiet one.
void WindowTest::noiseChangesNothingSent()
{
    QFETCH(sim::Noise, noise);
    // Results come back through references because QCOMPARE and QVERIFY leave with a plain return
    // on failure, which only compiles in a function returning void.
    const auto update = [this](sim::Noise kind, std::vector<Bytes>& sent, QString& text) {
        // Both runs happen within one test, where init() has run only once. Without this reset the
        // second list of sent messages would begin with those of the first run.
        fakewinmm::reset();
        openWindow();
        InstrumentCable peer(withVersion(SingleModeVersion));
        sim::SimulatedInstrument::Faults faults;
        faults.noise = kind;
        // Both block sizes and the last block, each rejected once.
        faults.rejectMessages = {5, 2100, 2929};
        peer.instrument().setFaults(faults);
        connectTo(peer);
        ModalCloser closer;
        runUpdate(peer);
        sent = fakewinmm::sentMessages();
        QCOMPARE(peer.instrument().rejectionsSent(), std::uint64_t{3});
        QCOMPARE(closer.boxes.size(), 1);
        text = closer.boxes[0].text;
        QCOMPARE(testimage::firstDifference(peer.instrument().flash(), testimage::expectedFlash()),
                 -1LL);
        QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
        // Disconnected and destroyed while the cable still exists, and before the next run resets
        // the fake, so no port of the first window is open at that point.
        window->ConnectButton->click();
        window.reset();
    };
    std::vector<Bytes> quiet, noisy;
    QString quietText, noisyText;
    update(sim::Noise::None, quiet, quietText);
    // A failed check inside the lambda leaves the lambda only. Stopping here keeps the test from
    // comparing a run that did not finish.
    if (QTest::currentTestFailed())
        return;
    update(noise, noisy, noisyText);
    if (QTest::currentTestFailed())
        return;
    // The sizes are compared first because QCOMPARE prints both numbers, while the check of the
    // contents can only say that they differ.
    QCOMPARE(noisy.size(), quiet.size());
    QVERIFY(noisy == quiet);
    QCOMPARE(noisyText, QStringLiteral("transfer successful, 3 retries"));
    QCOMPARE(noisyText, quietText);
    QCOMPARE(fakewinmm::droppedInput(), std::uint64_t{0});
}

void WindowTest::unsolicitedPresetTrafficIgnored()
{
    openWindow();
    InstrumentCable peer;
    connectTo(peer);
    sim::SimulatedInstrument other;
    fillPresets(other);
    // A second instrument that is not on the cable makes a well-formed reply, so the message
    // cannot be turned down for its form and the counters of the connected device stay untouched.
    const std::vector<Bytes> presetReply = other.receive(presetRequest(3, 2));
    QCOMPARE(presetReply.size(), std::size_t{1});
    const std::uint64_t sent = peer.messagesSeen();

    for (const Bytes& message : {presetReply[0], deviceReply(0x22), presetReply[0]})
        deliver(peer, message);

    QCOMPARE(peer.messagesSeen(), sent);
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QCOMPARE(window->presetExchange.programIndex, 0);
    QVERIFY(!window->presetExchangeRunning());
    // A newly made store serves as the picture of an untouched one: none of the stray presets may
    // have been written into the exchange's store.
    const PresetStore empty;
    QVERIFY(std::memcmp(window->presetExchange.presetStore.bytes, empty.bytes,
                        PresetStore::TotalBytes) == 0);
    // The end of an exchange closes the window with a delay, so looking at once would prove
    // nothing. The wait gives a wrongly triggered end time to show itself.
    QTest::qWait(1200);
    QVERIFY(window->isVisible());
    QCOMPARE(window->connectionState, ConnectionState::Connected);
}

void WindowTest::presetExchangeRefused_data()
{
    QTest::addColumn<QString>("situation");
    QTest::newRow("not connected") << "idle";
    QTest::newRow("verify without a reference") << "verify";
    QTest::newRow("during a transfer") << "transfer";
    QTest::newRow("while one runs") << "exchange";
}

void WindowTest::presetExchangeRefused()
{
    QFETCH(QString, situation);
    openWindow();
    InstrumentCable peer;
    // All rows but one ask for a store pass, which needs no reference, so only the situation
    // itself can be the reason for the refusal. The verify row asks for a verify pass and hands
    // over no reference.
    bool store = true;
    if (situation != QLatin1String("idle"))
        connectTo(peer);
    // Set after connecting, so the identify reply still gets through. Every later reply is held,
    // which leaves a transfer or an exchange waiting at its first message while the second start
    // is tried.
    peer.holdFrom(1);
    if (situation == QLatin1String("verify"))
        store = false;
    if (situation == QLatin1String("transfer")) {
        window->TransferButton->click();
        testsupport::settle(peer);
    }
    if (situation == QLatin1String("exchange")) {
        QVERIFY(window->startPresetExchange(true));
        testsupport::settle(peer);
    }
    // These three values describe what is already running. The refused start must neither send
    // anything nor move the position or change the mode of that exchange.
    const std::uint64_t sent = peer.messagesSeen();
    const std::int32_t bank = window->presetExchange.bankIndex;
    const bool mode = window->presetExchange.storeMode;

    QVERIFY(!window->startPresetExchange(store));
    testsupport::settle(peer);
    QCOMPARE(peer.messagesSeen(), sent);
    QCOMPARE(window->presetExchange.bankIndex, bank);
    QCOMPARE(window->presetExchange.storeMode, mode);
}

void WindowTest::storePass()
{
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    // The largest byte value tests the adjustment of bank 0 at its wrap: 0xFF + 2 becomes 0x01.
    // The same value in bank 1 must arrive unchanged.
    peer.instrument().preset(0, 0)[128] = 0xFF;
    peer.instrument().preset(1, 0)[128] = 0xFF;
    connectTo(peer);
    ModalCloser closer;

    QVERIFY(window->startPresetExchange(true));
    testsupport::settle(peer);

    const sim::SimulatedInstrument& device = peer.instrument();
    // One request for each of 16 * 128 programs; a store pass asks for none twice and writes
    // nothing to the device.
    QCOMPARE(device.presetRequests(), std::uint64_t{2048});
    QCOMPARE(device.presetWrites(), std::uint64_t{0});
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int program = 0; program < PresetStore::ProgramsPerBank; ++program) {
            // The expected bytes are worked out here by hand and not with copyOfDevice(), which
            // uses the same conversion as the store and would hide a mistake in it.
            Bytes expected(device.preset(bank, program),
                           device.preset(bank, program) + PresetStore::ProgramBytes);
            if (bank == 0)
                expected[128] = static_cast<std::uint8_t>(expected[128] + 2);
            const std::uint8_t* stored = window->presetExchange.presetStore.program(bank, program);
            QVERIFY2(std::equal(expected.begin(), expected.end(), stored),
                     qPrintable(QStringLiteral("bank %1 program %2").arg(bank).arg(program)));
        }
    QCOMPARE(int(window->presetExchange.presetStore.program(0, 0)[128]), 0x01);
    QCOMPARE(int(window->presetExchange.presetStore.program(1, 0)[128]), 0xFF);
    // The link still holds the last program exactly as received.
    QVERIFY(std::memcmp(window->link.preset, device.preset(15, 127), PresetStore::ProgramBytes) ==
            0);
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QCOMPARE(window->presetExchange.programIndex, 0);
    QVERIFY(window->progressBar->isHidden());
    QVERIFY(!window->presetExchangeRunning());
    QVERIFY(closer.boxes.isEmpty());
    QVERIFY2(device.violations().empty(), firstViolation(device));

    // The end of an exchange closes the ports, then the window.
    QTRY_COMPARE_WITH_TIMEOUT(window->connectionState, ConnectionState::Idle, 5000);
    QCOMPARE(fakewinmm::openInputPorts(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
}

// A malformed preset reply is dropped without a new request; the exchange waits.
void WindowTest::storeDropsMalformedReply()
{
    openWindow();
    InstrumentCable peer;
    sim::SimulatedInstrument::Faults faults;
    faults.presetPayloadBytes = 319;
    peer.instrument().setFaults(faults);
    connectTo(peer);
    QVERIFY(window->startPresetExchange(true));
    testsupport::settle(peer);

    // The identify request and the first preset request, no more. This looks at the exchange
    // before its reply time-out has run; silentDeviceEndsExchange() covers what happens after
    // that.
    QCOMPARE(peer.messagesSeen(), std::uint64_t{2});
    QVERIFY(window->presetExchangeRunning());
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QCOMPARE(window->presetExchange.programIndex, 0);
    const PresetStore empty;
    QVERIFY(std::memcmp(window->presetExchange.presetStore.bytes, empty.bytes,
                        PresetStore::TotalBytes) == 0);
}

void WindowTest::verifyPass_data()
{
    // Each difference: bank, program, and how many writes the device acknowledges without
    // keeping them.
    QTest::addColumn<QVector<QVector<int>>>("differences");
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("retries");

    using D = QVector<QVector<int>>;
    QTest::newRow("all equal") << D{} << 0 << 0;
    QTest::newRow("one write-back, not counted") << D{{3, 5, 0}} << 1 << 0;
    QTest::newRow("kept only the second time") << D{{3, 5, 1}} << 2 << 1;
    // A program is written once more than the number of writes the device loses, and the first
    // write is not a retry. The three programs take 1 + 3 + 2 = 6 writes and 0 + 2 + 1 = 3
    // retries.
    QTest::newRow("several") << D{{1, 0, 0}, {3, 5, 2}, {15, 127, 1}} << 6 << 3;
}

void WindowTest::verifyPass()
{
    QFETCH(QVector<QVector<int>>, differences);
    QFETCH(int, writes);
    QFETCH(int, retries);
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    auto reference = copyOfDevice(peer.instrument());
    for (const QVector<int>& d : differences) {
        // Changes the reference and leaves the device alone, so the verify pass has to bring the
        // device in line with it. The exclusive-or with a value other than 0 is sure to alter the
        // byte.
        reference->program(d[0], d[1])[7] ^= 0x5A;
        peer.spoilWrites(d[0], d[1], d[2]);
    }
    connectTo(peer);
    ModalCloser closer;

    QVERIFY(window->startPresetExchange(false, reference.get()));
    testsupport::settle(peer);

    // Counted at the cable, so writes that the device acknowledges without keeping are included.
    QCOMPARE(peer.presetWritesSeen(), static_cast<std::uint64_t>(writes));
    QCOMPARE(window->presetExchange.presetRetries, retries);
    QVERIFY(deviceHolds(peer.instrument(), *reference));
    // A verify pass without retries ends without a box, unlike a firmware update, which reports
    // its end each time.
    if (retries == 0) {
        QVERIFY(closer.boxes.isEmpty());
    } else {
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].title, QStringLiteral("Kelvane+ Preset Manager"));
        QCOMPARE(closer.boxes[0].text,
                 QStringLiteral("transfer successful, %1 retries").arg(retries));
        QCOMPARE(closer.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(closer.boxes[0].buttons, static_cast<int>(QMessageBox::Ok));
    }
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QVERIFY(window->progressBar->isHidden());
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
}

// A bank-0 write-back sends byte 128 two below the stored value, and the device that keeps it
// then matches, so the pass ends; the first program's first write-back is no retry.
void WindowTest::verifyBankZeroWriteBack()
{
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    auto reference = copyOfDevice(peer.instrument());
    reference->program(0, 0)[7] ^= 0x5A;
    // The write-back has to send 0x01 - 2, which wraps to 0xFF, and reading it back gives 0xFF + 2
    // = 0x01 again. Sent unchanged, 0x01 would come back as 0x03 and the program would be written
    // over and over up to the limit.
    reference->program(0, 0)[128] = 0x01;
    connectTo(peer);
    ModalCloser closer;
    QVERIFY(window->startPresetExchange(false, reference.get()));
    testsupport::settle(peer);

    QCOMPARE(peer.presetWritesSeen(), std::uint64_t{1});
    QCOMPARE(window->presetExchange.presetRetries, 0);
    Bytes expected(reference->program(0, 0), reference->program(0, 0) + PresetStore::ProgramBytes);
    // The device keeps its own form, so the raw bytes are expected to differ from the reference in
    // this one place.
    expected[128] = 0xFF;
    const std::uint8_t* written = peer.instrument().preset(0, 0);
    QVERIFY(std::equal(expected.begin(), expected.end(), written));
    QVERIFY(!window->presetExchangeRunning());
    QVERIFY(closer.boxes.isEmpty());
    QVERIFY(deviceHolds(peer.instrument(), *reference));
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
}

// A program the device never keeps is written back three times, then the pass goes on and its
// end names every program that did not take.
void WindowTest::verifyGivesUpAfterThreeWriteBacks()
{
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    auto reference = copyOfDevice(peer.instrument());
    for (const auto& [bank, program] : {std::pair{0, 9}, std::pair{7, 127}}) {
        reference->program(bank, program)[200] ^= 0x81;
        // Far more lost writes than the pass ever makes for one program, so these two can never
        // match.
        peer.spoilWrites(bank, program, 1000);
    }
    // This program is kept at the first write and lies between the two that fail, which shows that
    // the pass goes on after giving up on bank 0, program 9.
    reference->program(3, 5)[7] ^= 0x5A;
    connectTo(peer);
    ModalCloser closer;

    QVERIFY(window->startPresetExchange(false, reference.get()));
    testsupport::settle(peer);

    QCOMPARE(peer.presetWritesSeen(), std::uint64_t{2 * 3 + 1});
    // Of three writes to a program two are retries, which makes 4 for the two that never take. The
    // third program adds none.
    QCOMPARE(window->presetExchange.presetRetries, 2 * 2);
    // Each write-back is followed by a new request for the same program to check it: 2048 + 7 =
    // 2055.
    QCOMPARE(peer.instrument().presetRequests(), std::uint64_t{2048 + 2 * 3 + 1});
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].title, QStringLiteral("Kelvane+ Preset Manager"));
    QVERIFY2(closer.boxes[0].text.startsWith(QStringLiteral(
                 "After 3 write-backs these presets still differ on the Kelvane+: bank 0 "
                 "program 9, bank 7 program 127.")),
             qPrintable(closer.boxes[0].text));
    QVERIFY(!window->presetExchangeRunning());
    QCOMPARE(window->presetExchange.unmatched().size(), std::size_t{2});
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
}

void WindowTest::silentDeviceEndsExchange_data()
{
    // The message from which on the device's replies are lost, counted from 0 (the identify
    // request); the messages the device sees in all, five resends of the last one included.
    QTest::addColumn<bool>("store");
    QTest::addColumn<int>("silentFrom");
    QTest::addColumn<int>("malformedPayload");
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("writes");

    // More messages than any row sends, so in these rows no reply is held and the wrong payload
    // length alone stops the exchange.
    constexpr int Never = 1000000;
    QTest::newRow("store, first request") << true << 1 << 0 << 2 + 5 << 0;
    // Messages 0 to 40 go out normally, which makes 41, and message 40 is then repeated five
    // times.
    QTest::newRow("store, later request") << true << 40 << 0 << 41 + 5 << 0;
    // A reply of the wrong length is dropped and does not count as an answer, so the time-outs run
    // just as with a device that says nothing.
    QTest::newRow("store, malformed replies") << true << Never << 319 << 2 + 5 << 0;
    QTest::newRow("verify, request") << false << 1 << 0 << 2 + 5 << 0;
    // Message 0 is the identify request, 1 the first preset request and 2 the write-back that
    // stays unanswered. Repeating it means writing again, so the device sees 1 + 5 writes.
    QTest::newRow("verify, write-back") << false << 2 << 0 << 3 + 5 << 1 + 5;
    QTest::newRow("verify, malformed replies") << false << Never << 100 << 2 + 5 << 0;
}

// Each silent time-out sends the last message again; after five in a row the exchange ends with
// a warning and the window closes as at every end.
void WindowTest::silentDeviceEndsExchange()
{
    QFETCH(bool, store);
    QFETCH(int, silentFrom);
    QFETCH(int, malformedPayload);
    QFETCH(int, messages);
    QFETCH(int, writes);
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    sim::SimulatedInstrument::Faults faults;
    // A value of 0 leaves the replies at their normal length: in the row that falls silent at
    // message 40, the 39 requests before it are answered properly.
    faults.presetPayloadBytes = malformedPayload;
    peer.instrument().setFaults(faults);
    auto reference = copyOfDevice(peer.instrument());
    // Makes the very first program differ, so that the second message of a verify pass after its
    // first request is a write-back. A store pass is unaffected by it.
    reference->program(0, 0)[7] ^= 0x5A;
    connectTo(peer);
    peer.holdFrom(static_cast<std::uint64_t>(silentFrom));
    // Has to be set before the exchange starts. Twenty milliseconds keep the row of time-outs
    // short.
    window->presetExchange.setReplyTimeout(20);
    ModalCloser closer;

    QVERIFY(window->startPresetExchange(store, reference.get()));
    // Polls instead of settling, because between two time-outs nothing is going on and only the
    // timer moves the exchange forward.
    QTRY_COMPARE_WITH_TIMEOUT(closer.boxes.size(), 1, 10000);

    QCOMPARE(closer.boxes[0].title, QStringLiteral("Kelvane+ Preset Manager"));
    QVERIFY2(closer.boxes[0].text.startsWith(QStringLiteral("The Kelvane+ stopped answering.")),
             qPrintable(closer.boxes[0].text));
    QVERIFY(!window->presetExchangeRunning());
    // Lets the fake finish with the last resend, so that it is included in the counts below.
    fakewinmm::waitIdle();
    QCOMPARE(peer.messagesSeen(), static_cast<std::uint64_t>(messages));
    QCOMPARE(peer.presetWritesSeen(), static_cast<std::uint64_t>(writes));
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
    // The exchange is over and the window closed, so the held replies are thrown away, not
    // released.
    peer.dropHeld();
}

// While the final box of a verify pass is open the exchange is over: preset replies then
// address nothing and send nothing.
void WindowTest::presetRepliesWhileFinalBoxOpen()
{
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    auto reference = copyOfDevice(peer.instrument());
    reference->program(3, 5)[7] ^= 0x5A;
    // One lost write causes one retry, and that is needed here: a verify pass without retries
    // opens no box.
    peer.spoilWrites(3, 5, 1);
    connectTo(peer);

    sim::SimulatedInstrument other;
    const Bytes strayPreset = other.receive(presetRequest(127, 15)).at(0);
    std::uint64_t sentBefore = 0, sentAfter = 0;
    int bankWhileOpen = -1;
    bool storeUnchanged = false;
    // The callback runs while the box is open. It only records values, and the test checks them
    // afterwards, because a failed check in here would leave the callback and not the test.
    ModalCloser closer([&] {
        bankWhileOpen = window->presetExchange.bankIndex;
        fakewinmm::waitIdle();
        sentBefore = peer.messagesSeen();
        // deliver() is not used, since it settles the whole exchange, which cannot finish while
        // this box is open. The queued events are handled directly after each message instead.
        for (const Bytes& message : {strayPreset, deviceReply(0x22), strayPreset}) {
            fakewinmm::deliverSysEx(message);
            QCoreApplication::sendPostedEvents();
        }
        // The fake is given time to pass on its input, the window handles it, and the fake then
        // finishes anything the window sent, so sentAfter would include a wrong answer.
        fakewinmm::waitIdle();
        QCoreApplication::sendPostedEvents();
        fakewinmm::waitIdle();
        sentAfter = peer.messagesSeen();
        storeUnchanged = std::memcmp(window->presetExchange.presetStore.bytes, reference->bytes,
                                     PresetStore::TotalBytes) == 0;
    });

    QVERIFY(window->startPresetExchange(false, reference.get()));
    testsupport::settle(peer);

    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].text, QStringLiteral("transfer successful, 1 retries"));
    // One past the last bank, 15, and so the mark of a finished pass. It stays there until the box
    // is closed and only then returns to 0, so a reply handled in between must not use it as an
    // index.
    QCOMPARE(bankWhileOpen, 16);
    QCOMPARE(sentAfter, sentBefore);
    QVERIFY(storeUnchanged);
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QVERIFY(!window->presetExchangeRunning());
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
}

// The class with Q_OBJECT is defined in a .cpp, so the code moc generates for it has to be
// included after the class, as the next line does.
KELVANE_WINDOW_TEST_MAIN(WindowTest)
#include "WindowTest.moc"
