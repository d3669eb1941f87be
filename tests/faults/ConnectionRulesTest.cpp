// The connection's own rules, on the fake WinMM and two clocks the test moves: the reply wait's
// and the one of the looks for the ports. Nothing sleeps; each look and each silence comes when
// the test says.
#include "DeviceConnection.h"
#include "DeviceLists.h"
#include "FakeWinmm.h"
#include "FirmwareVersions.h"
#include "InstrumentCable.h"
#include "ManualReplyClock.h"
#include "TestMain.h"
#include "UpdateChecks.h"
#include "UpdateSession.h"

#include <QtTest>

#include <memory>
#include <vector>

namespace
{

// A vanished port is noticed on the third look in a row that misses it, about three seconds.
constexpr int LooksToGo = 3;
// The give-up time of the default ceiling, as --help states it.
constexpr double GiveUpMs = 15000;
// Far more silences than the give-up time holds at the ceiling's waits.
constexpr std::size_t SilencesBound = 100;

class Rig
{
public:
    Rig()
        : instrument(testsupport::modeIdentity(false)), cable(instrument),
          replyClock(new ManualReplyClock), presenceClock(new ManualReplyClock),
          connection(link, SessionLog::Origin::CommandLine, std::unique_ptr<ReplyClock>(replyClock),
                     std::unique_ptr<ReplyClock>(presenceClock))
    {
        link.port.setReceiver(&connection);
        QObject::connect(&connection, &DeviceConnection::portsGone,
                         [this](WorkStop::Reason reason) { portsGone.push_back(reason); });
        QObject::connect(&connection, &DeviceConnection::updateStopped,
                         [this](WorkStop::Reason reason) { updateStopped.push_back(reason); });
        QObject::connect(&connection, &DeviceConnection::stillConnecting,
                         [this](bool givenUp) { stillConnecting.push_back(givenUp); });
    }

    ~Rig()
    {
        connection.close();
        fakewinmm::waitIdle();
        QCoreApplication::sendPostedEvents();
    }

    // Opens the ports and sends the identify request; its reply is held when hold says so.
    bool open(bool hold)
    {
        const QStringList inputs = DeviceLists::inputs(link.port);
        const QStringList outputs = DeviceLists::outputs(link.port);
        if (inputs.isEmpty() || outputs.isEmpty())
            return false;
        if (hold)
            holdNext();
        const bool opened = connection.open(0, 0, inputs.front(), outputs.front()) ==
                            DeviceConnection::OpenResult::Opened;
        testsupport::settle(cable);
        return opened;
    }

    bool connect() { return open(false) && connection.stage() == DeviceConnection::Stage::Ready; }

    void holdNext() { cable.holdFrom(cable.messagesSeen()); }

    // What was held is delivered and handled; what it sets going is held again.
    void answer()
    {
        cable.release();
        holdNext();
        testsupport::settle(cable);
    }

    void look(int times)
    {
        for (int i = 0; i < times; ++i)
            QVERIFY(presenceClock->expireNow());
    }

    // Silences until the work stops; the number of them, or -1 when it never stopped.
    int silencesUntilStopped()
    {
        for (int n = 1; n <= static_cast<int>(SilencesBound); ++n) {
            if (!replyClock->expireNow())
                return -1;
            testsupport::settle(cable);
            if (connection.stage() == DeviceConnection::Stage::Stopped)
                return n;
        }
        return -1;
    }

    bool open() const { return connection.stage() != DeviceConnection::Stage::Closed; }

    faults::FakeReset reset;
    sim::SimulatedInstrument instrument;
    InstrumentCable cable;
    DeviceLink link;
    ManualReplyClock* replyClock;
    ManualReplyClock* presenceClock;
    DeviceConnection connection;
    std::vector<WorkStop::Reason> portsGone;
    std::vector<WorkStop::Reason> updateStopped;
    std::vector<bool> stillConnecting;
};

void vanish(bool input)
{
    if (input)
        fakewinmm::setInputDevices({u"Another In"});
    else
        fakewinmm::setOutputDevices({u"Another Out"});
}

} // namespace

class ConnectionRulesTest : public QObject
{
    Q_OBJECT

private slots:
    void aVanishedPortIsGoneOnTheThirdLook_data();
    void aVanishedPortIsGoneOnTheThirdLook();
    void anAnswerStartsTheMissedLooksAgain_data();
    void anAnswerStartsTheMissedLooksAgain();
    void portsBackWithinTheWindowAreTakenAgain_data();
    void portsBackWithinTheWindowAreTakenAgain();
    void aReadBackWhosePortsDoNotComeBackEnds_data();
    void aReadBackWhosePortsDoNotComeBackEnds();
    void aReplyWaitingAtTheTimeOutIsNoSilence();
    void anInstrumentSilentThroughItsResynchronizationsIsGivenUp();
    void stillConnectingSaysWhenItGaveUp();
    void anIdentifyReplyAfterAStopLeavesTheIdentity();
};

void ConnectionRulesTest::aVanishedPortIsGoneOnTheThirdLook_data()
{
    QTest::addColumn<bool>("input");
    QTest::addColumn<bool>("updating");
    QTest::newRow("input, idle") << true << false;
    QTest::newRow("output, idle") << false << false;
    QTest::newRow("input, updating") << true << true;
    QTest::newRow("output, updating") << false << true;
}

void ConnectionRulesTest::aVanishedPortIsGoneOnTheThirdLook()
{
    QFETCH(bool, input);
    QFETCH(bool, updating);
    Rig r;
    QVERIFY(r.connect());
    if (updating) {
        r.holdNext();
        QVERIFY(r.connection.startUpdate());
        testsupport::settle(r.cable);
    }
    vanish(input);
    r.look(LooksToGo - 1);
    QVERIFY(r.open());
    QVERIFY(r.portsGone.empty() && r.updateStopped.empty());
    r.look(1);
    QVERIFY(!r.open());
    const std::vector<WorkStop::Reason>& told = updating ? r.updateStopped : r.portsGone;
    QCOMPARE(told.size(), std::size_t{1});
    QCOMPARE(told.front(), WorkStop::Reason::PortsGone);
}

void ConnectionRulesTest::anAnswerStartsTheMissedLooksAgain_data()
{
    QTest::addColumn<bool>("updating");
    QTest::newRow("identify reply") << false;
    QTest::newRow("firmware reply") << true;
}

// A busy system's lists may miss a port the instrument answers through.
void ConnectionRulesTest::anAnswerStartsTheMissedLooksAgain()
{
    QFETCH(bool, updating);
    Rig r;
    QVERIFY(r.connect());
    r.holdNext();
    if (updating)
        QVERIFY(r.connection.startUpdate());
    else
        r.connection.readBack();
    testsupport::settle(r.cable);
    vanish(true);
    r.look(LooksToGo - 1);
    r.answer();
    QCOMPARE(r.connection.stage(),
             updating ? DeviceConnection::Stage::Working : DeviceConnection::Stage::Ready);
    r.look(LooksToGo - 1);
    QVERIFY(r.open());
    r.look(1);
    QVERIFY(!r.open());
}

void ConnectionRulesTest::portsBackWithinTheWindowAreTakenAgain_data()
{
    QTest::addColumn<bool>("input");
    QTest::addColumn<int>("misses");
    QTest::newRow("input, one look") << true << 1;
    QTest::newRow("output, two looks") << false << LooksToGo - 1;
}

// Ports that come back under their names are new ones: they are opened again, the identify
// request tells what became of the message outstanding, and the update ends exact.
void ConnectionRulesTest::portsBackWithinTheWindowAreTakenAgain()
{
    QFETCH(bool, input);
    QFETCH(int, misses);
    Rig r;
    int away = 0;
    int back = 0;
    QObject::connect(&r.connection, &DeviceConnection::portsAway, [&] { ++away; });
    QObject::connect(&r.connection, &DeviceConnection::portsBack, [&] { ++back; });
    QVERIFY(r.connect());
    r.holdNext();
    QVERIFY(r.connection.startUpdate());
    testsupport::settle(r.cable);
    const std::size_t opened = fakewinmm::calls(fakewinmm::Function::InOpen).size();
    vanish(input);
    r.look(misses);
    fakewinmm::setInputDevices({u"Fake In 0"});
    fakewinmm::setOutputDevices({u"Fake Out 0"});
    r.look(1);
    QVERIFY(r.portsGone.empty() && r.updateStopped.empty());
    QCOMPARE(fakewinmm::calls(fakewinmm::Function::InOpen).size(), opened + 1);
    QCOMPARE(r.connection.stage(), DeviceConnection::Stage::Resyncing);
    QCOMPARE(away, misses > 1 ? 1 : 0);
    QCOMPARE(back, away);
    r.cable.release();
    testsupport::settle(r.cable);
    QVERIFY(!r.connection.transfer.running());
    QVERIFY2(testsupport::updateFault(r.instrument).isEmpty(),
             qPrintable(testsupport::updateFault(r.instrument)));
}

void ConnectionRulesTest::aReadBackWhosePortsDoNotComeBackEnds_data()
{
    QTest::addColumn<bool>("updated");
    QTest::addColumn<int>("looks");
    QTest::newRow("asked while idle") << false << LooksToGo;
    QTest::newRow("after an update, the restart's window")
        << true << DeviceConnection::RestartLimitMs / DeviceConnection::PresenceIntervalMs;
}

// The window and the command line wait for the read-back's end: it comes, unanswered, before
// the ports are said to be gone.
void ConnectionRulesTest::aReadBackWhosePortsDoNotComeBackEnds()
{
    QFETCH(bool, updated);
    QFETCH(int, looks);
    Rig r;
    std::vector<QString> told;
    QObject::connect(&r.connection, &DeviceConnection::readBackEnded, [&](bool answered) {
        told.push_back(answered ? QStringLiteral("answered") : QStringLiteral("unanswered"));
    });
    QObject::connect(&r.connection, &DeviceConnection::portsGone,
                     [&] { told.push_back(QStringLiteral("gone")); });
    QVERIFY(r.connect());
    if (updated) {
        QVERIFY(r.connection.startUpdate());
        testsupport::settle(r.cable);
        QVERIFY(!r.connection.transfer.running());
        QVERIFY2(testsupport::updateFault(r.instrument).isEmpty(),
                 qPrintable(testsupport::updateFault(r.instrument)));
    }
    r.holdNext();
    QVERIFY(r.connection.readBack());
    testsupport::settle(r.cable);
    vanish(true);
    r.look(looks - 1);
    QVERIFY(told.empty());
    QVERIFY(r.open());
    r.look(1);
    QCOMPARE(told, (std::vector<QString>{QStringLiteral("unanswered"), QStringLiteral("gone")}));
    QVERIFY(!r.open());
}

// The reply is in the event queue when the wait runs out: it answers, nothing was lost.
void ConnectionRulesTest::aReplyWaitingAtTheTimeOutIsNoSilence()
{
    Rig r;
    QVERIFY(r.connect());
    r.holdNext();
    QVERIFY(r.connection.startUpdate());
    testsupport::settle(r.cable);
    r.cable.release();
    r.holdNext();
    fakewinmm::waitIdle();
    QVERIFY(r.replyClock->expireNow());
    QCOMPARE(r.connection.stage(), DeviceConnection::Stage::Working);
    QCOMPARE(r.connection.counts().timeouts, 0);
    r.cable.release();
    testsupport::settle(r.cable);
    QCOMPARE(r.connection.counts().resends, 0);
    const QString fault = testsupport::updateFault(r.instrument);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// After the first silence the identify request goes again and again; nothing ever answers.
void ConnectionRulesTest::anInstrumentSilentThroughItsResynchronizationsIsGivenUp()
{
    Rig r;
    QVERIFY(r.connect());
    r.holdNext();
    QVERIFY(r.connection.startUpdate());
    testsupport::settle(r.cable);
    const std::int64_t startNs = r.replyClock->nowNs();
    const int silences = r.silencesUntilStopped();
    QVERIFY(silences > 1);
    QVERIFY(r.replyClock->nowNs() - startNs >= static_cast<std::int64_t>(GiveUpMs * 1e6));
    QCOMPARE(r.connection.counts().timeouts, silences);
    QCOMPARE(r.updateStopped.size(), std::size_t{1});
    QCOMPARE(r.updateStopped.front(), WorkStop::Reason::Silent);
}

// The window tells the user once nothing has answered for the give-up time, and keeps asking.
void ConnectionRulesTest::stillConnectingSaysWhenItGaveUp()
{
    Rig r;
    QVERIFY(r.open(true));
    const std::int64_t startNs = r.replyClock->nowNs();
    const std::vector<bool>& still = r.stillConnecting;
    while (r.replyClock->nowNs() - startNs < static_cast<std::int64_t>(GiveUpMs * 1e6) &&
           still.size() < SilencesBound) {
        QVERIFY(r.replyClock->expireNow());
        testsupport::settle(r.cable);
    }
    QVERIFY(still.size() > 1);
    QVERIFY(!still.front());
    QVERIFY(still.back());
    QCOMPARE(r.connection.stage(), DeviceConnection::Stage::Identifying);
    r.answer();
    QCOMPARE(r.connection.stage(), DeviceConnection::Stage::Ready);
}

// Only a new connection identifies the instrument once the work stopped: a reply from another
// one that comes then leaves what the connection knows as it was.
void ConnectionRulesTest::anIdentifyReplyAfterAStopLeavesTheIdentity()
{
    Rig r;
    QVERIFY(r.connect());
    const DeviceConnection::Identity before = r.connection.identity();
    r.holdNext();
    QVERIFY(r.connection.startUpdate());
    testsupport::settle(r.cable);
    QVERIFY(r.silencesUntilStopped() > 0);
    r.cable.dropHeld();
    fakewinmm::waitIdle();
    sim::SimulatedInstrument::Identity otherIdentity = testsupport::modeIdentity(true);
    otherIdentity.serial = before.serialNumber + 1;
    sim::SimulatedInstrument other(otherIdentity);
    r.cable.setInstrument(other);
    const sim::Bytes replyBefore = r.cable.lastReply();
    r.link.sendIdentify();
    testsupport::settle(r.cable);
    // The other instrument did answer.
    QVERIFY(r.cable.lastReply() != replyBefore);
    QCOMPARE(r.link.serialNumber, before.serialNumber);
    QCOMPARE(r.link.splitMode, before.splitMode);
    QCOMPARE(r.link.firmwareVersion, before.firmwareVersion);
    QCOMPARE(r.connection.identity().serialNumber, before.serialNumber);
    r.cable.setInstrument(r.instrument);
}

KELVANE_WINDOW_TEST_MAIN(ConnectionRulesTest)
#include "ConnectionRulesTest.moc"
