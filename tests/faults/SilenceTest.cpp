// An instrument that does not answer: replies lost on the way cost one time-out and one
// resynchronization each, and the block goes again from its first message; an instrument gone
// silent ends the update with a warning and gives the controls back; nothing answering while
// connecting shows a hint. The reply time-out is shortened through the program's own command-line
// option.
#include "CommandLine.h"
#include "FakeWinmm.h"
#include "FirmwareTransfer.h"
#include "OwnSupportLog.h"
#include "QuietLink.h"
#include "RetryCauses.h"
#include "TestMain.h"
#include "UpdateChecks.h"
#include "UpdateSession.h"
#include "Wire.h"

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

constexpr std::uint64_t Blocks256 = 2048;
constexpr std::uint64_t Blocks512 = 880;
// Messages per block in split mode.
constexpr std::uint64_t SplitParts256 = 3;
constexpr std::uint64_t SplitParts512 = 5;

std::uint64_t transferMessages(bool split)
{
    return split ? SplitParts256 * Blocks256 + SplitParts512 * Blocks512 : Blocks256 + Blocks512;
}

// The index of the first message of the split block that message `index` belongs to.
std::uint64_t splitBlockStart(std::uint64_t index)
{
    constexpr std::uint64_t Large = SplitParts256 * Blocks256;
    if (index < Large)
        return index - index % SplitParts256;
    return index - (index - Large) % SplitParts512;
}

bool isIdentifyRequest(const sim::Bytes& message)
{
    return message.size() > sim::wire::CommandOffset &&
           message[sim::wire::CommandOffset] == sim::wire::Identify;
}

std::vector<sim::Bytes> firmwareOnly(const std::vector<sim::Bytes>& messages)
{
    std::vector<sim::Bytes> firmware;
    for (const sim::Bytes& message : messages)
        if (!isIdentifyRequest(message))
            firmware.push_back(message);
    return firmware;
}

// Where firmware message n stands among all the messages sent.
std::size_t positionOfFirmwareMessage(const std::vector<sim::Bytes>& messages, std::uint64_t n)
{
    std::uint64_t seen = 0;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (!isIdentifyRequest(messages[i]) && seen++ == n)
            return i;
    return messages.size();
}

} // namespace

class SilenceTest : public QObject
{
    Q_OBJECT

private slots:
    void lostRepliesCostOneResendEach_data();
    void lostRepliesCostOneResendEach();
    void lostRequestInASplitBlockSendsItAgainFromItsFirstPart_data();
    void lostRequestInASplitBlockSendsItAgainFromItsFirstPart();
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
        // More silences in all than stop an update, never two in a row: each answer between
        // them starts the count again.
        QList<quint64> scattered;
        constexpr quint64 Scattered = 15;
        for (quint64 i = 1; i <= Scattered; ++i)
            scattered << i * last / (Scattered + 1);
        QTest::addRow("%s: scattered over the update", mode) << split << scattered;
    }
}

void SilenceTest::lostRepliesCostOneResendEach()
{
    QFETCH(bool, split);
    QFETCH(QList<quint64>, dropped);
    sim::SimulatedInstrument::Faults faults;
    faults.dropReply.messages = {dropped.begin(), dropped.end()};
    faults.rejectMessages = {4};
    // The default ceiling: a lost reply waits only the floor, a hundredth of it.
    UpdateSession session(split, faults);
    session.window->setReplyTimeout(ReplyWatch::DefaultTimeoutMs);
    QVERIFY(session.connect());
    QVERIFY(session.update());

    QCOMPARE(session.instrument.repliesDropped(), static_cast<std::uint64_t>(dropped.size()));
    // A wait that guessed too early on a busy machine costs a resend whose first answer is
    // dropped as late; every other resend is a lost reply.
    const DeviceConnection::Counts& counts = session.window->connection.counts();
    QCOMPARE(counts.resends - counts.lateRepliesDropped, static_cast<int>(dropped.size()));
    const auto retries =
        static_cast<std::int32_t>(session.instrument.rejectionsSent()) + counts.resends;
    // The bar's last text tells the instrument's rejections from the resends after a silence.
    const RetryCauses causes{static_cast<std::int64_t>(session.instrument.rejectionsSent()),
                             counts.resends};
    const QString bar = session.window->progressBar->format();
    QVERIFY2(bar.endsWith(QStringLiteral(" (%1)").arg(causes.text())), qPrintable(bar));
    // A block started again in its middle, or sent out of place, would be a violation.
    const QString fault = testsupport::updateFault(session.instrument, session.lastBoxText(),
                                                   FirmwareTransfer::successText(retries));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void SilenceTest::lostRequestInASplitBlockSendsItAgainFromItsFirstPart_data()
{
    constexpr quint64 Large = SplitParts256 * Blocks256;
    QTest::addColumn<quint64>("lost");
    QTest::newRow("256-byte block, middle part") << quint64{1};
    QTest::newRow("256-byte block, last part") << quint64{SplitParts256 * 7 + 2};
    QTest::newRow("512-byte block, second part") << Large + SplitParts512 * 10 + 1;
    QTest::newRow("512-byte block, fourth part") << Large + SplitParts512 * 11 + 3;
}

// A part lost on its way to the instrument: after the time-out and the identify request the
// whole block goes again from its first part at the same address, so the instrument gets its parts
// in order; everything else is what a clean run sends.
void SilenceTest::lostRequestInASplitBlockSendsItAgainFromItsFirstPart()
{
    QFETCH(quint64, lost);
    const auto& clean = faults::cleanRunMessages(true);
    QVERIFY(clean.size() > transferMessages(true));
    UpdateSession session(true);
    session.window->setReplyTimeout(testsupport::OneLossTimeoutMs);
    QVERIFY(session.connect());
    session.peer.dropWorkRequests({lost});
    QVERIFY(session.update());

    QCOMPARE(session.peer.requestsDropped(), std::uint64_t{1});
    // The firmware messages, without the identify requests that fences put between them.
    const std::vector<sim::Bytes> cleanWork = firmwareOnly(clean);
    const std::vector<sim::Bytes> sent = fakewinmm::sentMessages();
    const auto at = [&cleanWork](std::uint64_t index) {
        return cleanWork.begin() + static_cast<std::ptrdiff_t>(index);
    };
    std::vector<sim::Bytes> expected(cleanWork.begin(), at(lost + 1));
    expected.insert(expected.end(), at(splitBlockStart(lost)), cleanWork.end());
    const std::vector<sim::Bytes> sentWork = firmwareOnly(sent);
    QCOMPARE(sentWork.size(), expected.size());
    for (std::size_t i = 0; i < sentWork.size(); ++i)
        QVERIFY2(sentWork[i] == expected[i], qPrintable(QStringLiteral("message %1").arg(i)));
    // After the silence the identify request came first, then the block.
    const std::size_t lostAt = positionOfFirmwareMessage(sent, lost);
    QVERIFY(lostAt + 1 < sent.size());
    QVERIFY(isIdentifyRequest(sent[lostAt + 1]));
    const QString fault = testsupport::updateFault(session.instrument, session.lastBoxText(),
                                                   FirmwareTransfer::successText(1));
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
    // The message that found it silent, then the identify requests of the resynchronization.
    QVERIFY(session.instrument.messagesIgnored() >= 2);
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
    // It answers again, as an instrument switched off and on would, and loses nothing more.
    session.instrument.setFaults({});
    window.setReplyTimeout(testsupport::QuietLinkTimeoutMs);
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
    OwnSupportLog log;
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
    // Only the connect given up on is a failed one for support.
    const QStringList entries = log.entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(OwnSupportLog::work(entries[0]), QStringLiteral("connect from the window"));
    QVERIFY(OwnSupportLog::field(entries[0], QStringLiteral("result"))
                .startsWith(QLatin1String("No answer on these ports.")));
}

KELVANE_WINDOW_TEST_MAIN(SilenceTest)
#include "SilenceTest.moc"
