// The update window's connection through the real port on the fake WinMM, with the simulated
// instrument as the fake's peer: the controls in each state, the port lists, connecting and
// failing to, the device shown, and closing.
#include "EventLoop.h"
#include "FakeWinmm.h"
#include "FirmwareVersions.h"
#include "ModalCloser.h"
#include "OwnSupportLog.h"
#include "TestMain.h"
#include "WindowFixture.h"

#include <QtTest>

#include <algorithm>
#include <vector>

// Lets the enum serve as a QtTest data column, which needs the type known to QMetaType. The macro
// specialises a Qt template, so it stands outside every namespace and before the first use of the
// column.
Q_DECLARE_METATYPE(fakewinmm::Function)

namespace
{

using Bytes = sim::Bytes;

using testsupport::SplitModeVersion;
using testsupport::withVersion;

// The layout is that of deviceReply: F0, the prefix 00 11 22 02, four data bytes, then the byte
// that tells messages apart, here 00 where a preset request has 01, and F7.
const Bytes IdentifyRequest = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x00, 0xF7};

} // namespace

// Each private slot is one test, and a slot of the same name ending in _data supplies its rows.
// The fixture's init and cleanup run around every row, so each starts from a reset fake. The
// window is not opened there: a test calls openWindow itself, because some, such as portLists,
// must first set up the fake.
class WindowConnectionTest : public WindowFixture
{
    Q_OBJECT

private slots:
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
    void keyboard();
};

void WindowConnectionTest::startUpState()
{
    openWindow();
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(window->ConnectButton->isEnabled());
    QCOMPARE(window->TransferButton->text(), QStringLiteral("Update"));
    QVERIFY(!window->TransferButton->isEnabled());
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
    // At rest the transfer's progress count stands at its total, not at zero.
    QCOMPARE(window->transfer.progressCount, FirmwareTransfer::ProgressTotal);
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QCOMPARE(window->presetExchange.programIndex, 0);
    QVERIFY(fakewinmm::calls(fakewinmm::Function::OutLongMsg).empty());
}

void WindowConnectionTest::refreshControlsPerState_data()
{
    QTest::addColumn<int>("state");
    QTest::addColumn<bool>("changes");
    QTest::addColumn<bool>("tryConnectShown");
    QTest::addColumn<bool>("listsEnabled");
    QTest::addColumn<QString>("connectText");
    QTest::addColumn<bool>("transferEnabled");
    QTest::addColumn<bool>("infoCleared");

    // The number is cast to ConnectionState. Where changes is true, refreshControls has to bring
    // the widgets to the row's values; the row for 7 expects it to leave them alone, and there the
    // other columns only give the opposite values to start from.
    QTest::newRow("idle") << 0 << true << false << true << "Connect" << false << true;
    QTest::newRow("connecting") << 1 << true << true << false << "Disconnect" << false << false;
    QTest::newRow("connected") << 2 << true << false << false << "Disconnect" << true << false;
    QTest::newRow("no such state") << 7 << false << false << false << "" << false << false;
}

void WindowConnectionTest::refreshControlsPerState()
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
    window->progressBar->show();
    window->MidiInList->setEnabled(!listsEnabled);
    window->MidiOutList->setEnabled(!listsEnabled);
    window->ConnectButton->setText(QStringLiteral("before"));
    window->ConnectButton->setEnabled(false);
    window->TransferButton->setEnabled(!transferEnabled);
    window->SnEdit->setText(QStringLiteral("sn"));
    window->VersionEdit->setText(QStringLiteral("version"));

    window->connectionState = static_cast<ConnectionState>(state);
    window->refreshControls();

    // Unchanged means still opposite to the row: with tryConnectShown false the text was made
    // visible, so isHidden must still be false, the same value as the column. The return skips the
    // checks below, which expect the row's own values.
    if (!changes) {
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
    // Only the idle state empties the two fields; the texts written above must survive in the
    // connecting and connected rows.
    QCOMPARE(window->SnEdit->text().isEmpty(), infoCleared);
    QCOMPARE(window->VersionEdit->text().isEmpty(), infoCleared);
}

void WindowConnectionTest::connectShowsDeviceThenDisconnects()
{
    openWindow();
    InstrumentCable peer(withVersion(SplitModeVersion));
    // Output completion is held from before the click until the Connecting state has been checked.
    // The request still counts as sent, which the comparison with sentMessages relies on.
    fakewinmm::setAutoComplete(false);
    window->ConnectButton->click();

    // Waiting for the identify reply.
    QCOMPARE(window->connectionState, ConnectionState::Connecting);
    QVERIFY(!window->TryConText->isHidden());
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Disconnect"));
    QVERIFY(!window->TransferButton->isEnabled());
    QVERIFY(!window->MidiInList->isEnabled());
    QCOMPARE(fakewinmm::sentMessages(), std::vector<Bytes>{IdentifyRequest});

    // Automatic completion comes back first, so that anything sent from here on completes by
    // itself; completeOutput then finishes the request that was held.
    fakewinmm::setAutoComplete(true);
    fakewinmm::completeOutput();
    testsupport::settle(peer);
    QCOMPARE(window->connectionState, ConnectionState::Connected);
    QVERIFY(window->TryConText->isHidden());
    QVERIFY(window->TransferButton->isEnabled());
    QCOMPARE(window->VersionEdit->text(), QStringLiteral("2.10"));
    QCOMPARE(window->SnEdit->text().size(), 11);
    QCOMPARE(window->SnEdit->text(), window->link.serialText);
    QCOMPARE(window->serialText, window->link.serialText);
    QCOMPARE(window->firmwareVersion, std::int32_t{SplitModeVersion});

    // The button now reads Disconnect. No settle follows: the idle state, the cleared fields and
    // the closed ports must all be there when click returns.
    window->ConnectButton->click();
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(window->SnEdit->text().isEmpty());
    QVERIFY(window->VersionEdit->text().isEmpty());
    QVERIFY(window->MidiInList->isEnabled());
    QCOMPARE(fakewinmm::openInputPorts(), 0);
    QCOMPARE(fakewinmm::openOutputPorts(), 0);
}

void WindowConnectionTest::connectFailsOnEitherPort_data()
{
    QTest::addColumn<fakewinmm::Function>("failing");
    QTest::newRow("input") << fakewinmm::Function::InOpen;
    QTest::newRow("output") << fakewinmm::Function::OutOpen;
}

void WindowConnectionTest::connectFailsOnEitherPort()
{
    QFETCH(fakewinmm::Function, failing);
    OwnSupportLog log;
    openWindow();
    InstrumentCable peer;
    // Armed after openWindow and before the click, so the failure falls on the open that Connect
    // makes. Neither port may stay open afterwards, so if the other one did open it has to be
    // closed again.
    fakewinmm::failNext(failing, MMSYSERR_ERROR);
    ModalCloser closer;
    window->ConnectButton->click();
    testsupport::settle(peer);

    // The user is told which ports and what to try.
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].icon, QMessageBox::Warning);
    for (const char* named : {"\"Fake In 0\"", "\"Fake Out 0\"", "another program", "unplug"})
        QVERIFY2(closer.boxes[0].text.contains(QLatin1String(named), Qt::CaseInsensitive), named);
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(window->ConnectButton->isEnabled());
    QVERIFY(!window->TransferButton->isEnabled());
    QVERIFY(window->TryConText->isHidden());
    QVERIFY(fakewinmm::calls(fakewinmm::Function::OutLongMsg).empty());
    QCOMPARE(fakewinmm::openInputPorts(), 0);
    QCOMPARE(fakewinmm::openOutputPorts(), 0);
    // Support learns of it too, with the ports and what the user read.
    const QStringList entries = log.entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(OwnSupportLog::work(entries[0]), QStringLiteral("connect from the window"));
    QCOMPARE(OwnSupportLog::field(entries[0], QStringLiteral("ports")),
             QStringLiteral("in \"Fake In 0\", out \"Fake Out 0\""));
    QCOMPARE(OwnSupportLog::field(entries[0], QStringLiteral("result")),
             closer.boxes[0].text.section(QLatin1Char('\n'), 0, 0));
}

void WindowConnectionTest::portLists_data()
{
    QTest::addColumn<int>("inputs");
    QTest::addColumn<int>("outputs");
    QTest::newRow("no input") << 0 << 1;
    QTest::newRow("no output") << 1 << 0;
    // The counts lie on both sides of the list limit: with a MaxListedDevices of 100, 100 devices
    // give 100 rows, and so do 101 inputs or 130 outputs.
    QTest::newRow("exactly 100") << 100 << 100;
    QTest::newRow("more than 100 outputs") << 2 << 130;
    QTest::newRow("more than 100 inputs") << 101 << 3;
}

void WindowConnectionTest::portLists()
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
    // The devices are replaced before the window opens, because its lists are checked right after
    // opening with no refresh between.
    fakewinmm::setInputDevices(names("In", inputs));
    fakewinmm::setOutputDevices(names("Out", outputs));
    openWindow();

    const struct {
        QListWidget* list;
        const char* kind;
        int devices;
    } lists[] = {{window->MidiInList, "In", inputs}, {window->MidiOutList, "Out", outputs}};
    for (const auto& expected : lists) {
        const int shown = std::min(expected.devices, MainWindow::MaxListedDevices);
        QCOMPARE(expected.list->count(), shown);
        for (int row = 0; row < shown; ++row)
            QCOMPARE(expected.list->item(row)->text(),
                     QStringLiteral("%1 %2").arg(QLatin1String(expected.kind)).arg(row));
        // With devices present the first row is preselected; an empty list has no current row,
        // which Qt reports as -1.
        QCOMPARE(expected.list->currentRow(), shown == 0 ? -1 : 0);
    }

    // An empty list leaves nothing to connect to: Connect waits for a port.
    const bool bothPresent = inputs > 0 && outputs > 0;
    QCOMPARE(window->ConnectButton->isEnabled(), bothPresent);
    InstrumentCable peer;
    // Qt's click does nothing on a disabled button, so in the rows with a port missing the state
    // stays Idle and no message goes out. With both present this click connects, and the one at
    // the end disconnects.
    window->ConnectButton->click();
    testsupport::settle(peer);
    QCOMPARE(window->connectionState,
             bothPresent ? ConnectionState::Connected : ConnectionState::Idle);
    QCOMPARE(fakewinmm::calls(fakewinmm::Function::OutLongMsg).empty(), !bothPresent);
    if (bothPresent)
        window->ConnectButton->click();
}

void WindowConnectionTest::identifyReplyWhileIdle()
{
    openWindow();
    InstrumentCable peer(withVersion(0x0402));
    window->ConnectButton->click();
    // The reply is on its way to the window when the user presses Disconnect.
    fakewinmm::waitIdle();
    // waitIdle has let the fake finish without running the window's event loop, so the reply is
    // still unhandled, as the empty SnEdit below confirms. With settle in its place the window
    // would connect first, and this would be an ordinary disconnect.
    window->ConnectButton->click();
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QVERIFY(window->SnEdit->text().isEmpty());
    testsupport::settle(peer);

    // The late reply, handled in settle, still fills in version and serial, but must not bring the
    // window back to Connected or enable Update.
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QCOMPARE(window->VersionEdit->text(), QStringLiteral("2.04"));
    QCOMPARE(window->SnEdit->text(), window->link.serialText);
    QVERIFY(!window->SnEdit->text().isEmpty());
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Connect"));
    QVERIFY(!window->TransferButton->isEnabled());
    QVERIFY(window->MidiInList->isEnabled());
}

void WindowConnectionTest::versionText_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QString>("text");
    // The low byte is the major number and the high byte the minor, written in decimal with two
    // digits: 0x0402 splits into 02 and 04, giving 2.04, and 0x3C02 has 0x3C = 60, giving 2.60.
    QTest::newRow("minor below 10") << 0x0402 << "2.04";
    QTest::newRow("2.09") << 0x0902 << "2.09";
    QTest::newRow("2.10") << 0x0A02 << "2.10";
    QTest::newRow("1.11") << 0x0B01 << "1.11";
    QTest::newRow("2.60") << 0x3C02 << "2.60";
    QTest::newRow("3.00") << 0x0003 << "3.00";
}

void WindowConnectionTest::versionText()
{
    QFETCH(int, version);
    QFETCH(QString, text);
    openWindow();
    InstrumentCable peer(withVersion(static_cast<std::uint16_t>(version)));
    connectTo(peer);
    QCOMPARE(window->VersionEdit->text(), text);
    window->ConnectButton->click();
}

void WindowConnectionTest::closeOneClosesPortsAtOnceWindowLater()
{
    openWindow();
    InstrumentCable peer;
    connectTo(peer);
    // close1 works in two steps: on return the state is idle and both ports are closed while the
    // window still shows. The window goes once the event loop runs, for which the QTRY macro waits
    // up to five seconds.
    window->close1();
    QCOMPARE(window->connectionState, ConnectionState::Idle);
    QCOMPARE(fakewinmm::openInputPorts(), 0);
    QCOMPARE(fakewinmm::openOutputPorts(), 0);
    QVERIFY(window->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
}

// Tab goes round the lists and the buttons only; Return in a list presses Connect, and never
// Disconnect.
void WindowConnectionTest::keyboard()
{
    openWindow();
    window->activateWindow();
    // Without an active window there is no focus widget, and the key clicks below would have no
    // target.
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    window->MidiInList->setFocus(Qt::TabFocusReason);
    QList<QWidget*> reached;
    // Update is disabled while idle, so the round is two lists and one button, and eight presses
    // go round it more than twice. The target is looked up anew for each press because Tab moves
    // the focus.
    for (int press = 0; press < 8; ++press) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached << QApplication::focusWidget();
    }
    QVERIFY(reached.contains(window->MidiOutList));
    QVERIFY(reached.contains(window->ConnectButton));
    QVERIFY(!reached.contains(window->SnEdit));
    QVERIFY(!reached.contains(window->VersionEdit));

    InstrumentCable peer;
    for (QListWidget* list : {window->MidiInList, window->MidiOutList}) {
        list->setFocus(Qt::TabFocusReason);
        QTest::keyClick(list, Qt::Key_Return);
        QCOMPARE(window->connectionState, ConnectionState::Connecting);
        testsupport::settle(peer);
        QCOMPARE(window->connectionState, ConnectionState::Connected);
        // Enter is tried while connected: if a key in the list pressed the button whatever its
        // text, this would disconnect.
        QTest::keyClick(list, Qt::Key_Enter);
        QCOMPARE(window->connectionState, ConnectionState::Connected);
        // Each round ends idle, because the lists are disabled while connected and a disabled list
        // could not take the focus when the next round starts.
        window->ConnectButton->click();
        QCOMPARE(window->connectionState, ConnectionState::Idle);
    }
}

KELVANE_WINDOW_TEST_MAIN(WindowConnectionTest)
#include "WindowConnectionTest.moc"
