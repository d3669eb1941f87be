// An instrument that does not answer: replies lost on the way cost one time-out each and the
// block goes again from its first message; an instrument gone silent ends the update with a
// warning and gives the controls back; nothing answering while connecting shows a hint. The
// reply time-out is shortened through the program's own command-line option.
#include "CommandLine.h"
#include "FakeWinmm.h"
#include "FirmwareTransfer.h"
#include "TestMain.h"
#include "UpdateChecks.h"
#include "UpdateSession.h"

#include <QtTest>

using faults::UpdateSession;

namespace
{

// Far above the fake's round trip even under the sanitizers, so no answer comes late.
constexpr int TestTimeoutMs = 150;

void shortenReplyTimeout(MainWindow& window)
{
    CommandLine::Options options;
    QString error;
    QVERIFY2(CommandLine::parse({QStringLiteral("kelvane-update"),
                                 QStringLiteral("--reply-timeout"), QString::number(TestTimeoutMs)},
                                options, error),
             qPrintable(error));
    window.setReplyTimeout(options.replyTimeoutMs);
}

std::uint64_t transferMessages(bool split)
{
    return split ? 3 * 2048 + 5 * 880 : 2048 + 880;
}

} // namespace

class SilenceTest : public QObject
{
    Q_OBJECT

private slots:
    void lostRepliesCostOneResendEach_data();
    void lostRepliesCostOneResendEach();
    void silentInstrumentEndsInAWarningAndANewUpdateWorks_data();
    void silentInstrumentEndsInAWarningAndANewUpdateWorks();
    void nothingAnsweringWhileConnectingShowsAHint();
};

void SilenceTest::lostRepliesCostOneResendEach_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<QList<quint64>>("dropped");
    for (const bool split : {false, true}) {
        const quint64 last = transferMessages(split) - 1;
        const char* mode = split ? "split" : "single";
        // In split mode message 1 is a block's middle part, 2 its last; 1000 lies in the middle.
        QTest::addRow("%s: first message", mode) << split << QList<quint64>{0};
        QTest::addRow("%s: one of each place", mode) << split << QList<quint64>{1, 2, 1000};
        // The device's acceptance of the last block is what ends the transfer.
        QTest::addRow("%s: the last message", mode) << split << QList<quint64>{last};
    }
}

void SilenceTest::lostRepliesCostOneResendEach()
{
    QFETCH(bool, split);
    QFETCH(QList<quint64>, dropped);
    sim::SimulatedInstrument::Faults faults;
    faults.dropReply.messages = {dropped.begin(), dropped.end()};
    faults.rejectMessages = {4};
    UpdateSession session(split, faults);
    shortenReplyTimeout(*session.window);
    QVERIFY(session.connect());
    QVERIFY(session.update());

    QCOMPARE(session.instrument.repliesDropped(), static_cast<std::uint64_t>(dropped.size()));
    const auto retries = static_cast<std::int32_t>(session.instrument.rejectionsSent() +
                                                   static_cast<std::uint64_t>(dropped.size()));
    // A block started again in its middle, or sent out of place, would be a violation.
    const QString fault = testsupport::updateFault(session.instrument, session.lastBoxText(),
                                                   FirmwareTransfer::successText(retries));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void SilenceTest::silentInstrumentEndsInAWarningAndANewUpdateWorks_data()
{
    QTest::addColumn<bool>("split");
    QTest::newRow("single") << false;
    QTest::newRow("split") << true;
}

void SilenceTest::silentInstrumentEndsInAWarningAndANewUpdateWorks()
{
    QFETCH(bool, split);
    sim::SimulatedInstrument::Faults faults;
    faults.silentAfter = 500;
    // The message that found it silent and the five resends; then it answers again, as an
    // instrument switched off and on would.
    faults.silentFor = 1 + FirmwareTransfer::MaxSilentResends;
    UpdateSession session(split, faults);
    MainWindow& window = *session.window;
    shortenReplyTimeout(window);
    QVERIFY(session.connect());

    window.Transfer();
    QVERIFY(testsupport::runUntil([&] { return !session.closer.boxes.isEmpty(); }));
    const ModalCloser::Box box = session.closer.boxes.front();
    QCOMPARE(box.title, QStringLiteral("Kelvane+ Update"));
    QVERIFY2(box.text.startsWith(QStringLiteral("The Kelvane+ stopped answering.")),
             qPrintable(box.text));
    QCOMPARE(box.icon, QMessageBox::Warning);
    QCOMPARE(box.buttons, static_cast<int>(QMessageBox::Ok));
    testsupport::settle(session.peer);
    QCOMPARE(session.instrument.messagesIgnored(), faults.silentFor);
    // What was shown stays; Disconnect works.
    QVERIFY(window.progressBar->isVisibleTo(&window));
    QVERIFY(window.progressBar->value() > 0);
    QVERIFY(window.ConnectButton->isEnabled());
    QCOMPARE(window.ConnectButton->text(), QStringLiteral("Disconnect"));
    const std::uint64_t sentBeforeWait = session.peer.messagesSeen();
    QTest::qWait(3 * TestTimeoutMs);
    QCOMPARE(session.peer.messagesSeen(), sentBeforeWait);

    window.Connect();
    QCOMPARE(window.connectionState, ConnectionState::Idle);
    QVERIFY(!window.transferRunning());
    window.Connect();
    QVERIFY(testsupport::runUntil(
        [&] { return window.connectionState == ConnectionState::Connected; }));
    QVERIFY(session.update());
    const QString fault = testsupport::updateFault(session.instrument, session.lastBoxText(),
                                                   FirmwareTransfer::successText(0));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void SilenceTest::nothingAnsweringWhileConnectingShowsAHint()
{
    sim::SimulatedInstrument::Faults faults;
    faults.silentAfter = 0;
    faults.silentFor = 2;
    UpdateSession session(true, faults);
    MainWindow& window = *session.window;
    shortenReplyTimeout(window);
    window.show();
    window.initWindow();
    window.Connect();
    QVERIFY(window.TryConText->isVisible());
    QVERIFY(testsupport::runUntil([&] { return window.HintText->isVisible(); }));
    QVERIFY(!window.TryConText->isVisible());
    QVERIFY(window.HintText->text().startsWith(QStringLiteral("No answer on these ports.")));
    QVERIFY(window.ConnectButton->isEnabled());
    // The request goes again: the instrument that comes to life answers the third.
    QVERIFY(testsupport::runUntil(
        [&] { return window.connectionState == ConnectionState::Connected; }));
    testsupport::settle(session.peer);
    QCOMPARE(session.instrument.identifyRequests(), 1u);
    QCOMPARE(session.instrument.messagesIgnored(), 2u);
    QVERIFY(!window.HintText->isVisible());

    // Disconnect while nothing answers: nothing more is sent.
    window.Connect();
    fakewinmm::waitIdle();
    sim::SimulatedInstrument::Faults dead;
    dead.silentAfter = 0;
    session.instrument.setFaults(dead);
    window.Connect();
    QVERIFY(testsupport::runUntil([&] { return window.HintText->isVisible(); }));
    window.Connect();
    QCOMPARE(window.connectionState, ConnectionState::Idle);
    QVERIFY(!window.HintText->isVisible());
    const std::uint64_t seen = session.peer.messagesSeen();
    QTest::qWait(3 * TestTimeoutMs);
    QCOMPARE(session.peer.messagesSeen(), seen);
}

KELVANE_WINDOW_TEST_MAIN(SilenceTest)
#include "SilenceTest.moc"
