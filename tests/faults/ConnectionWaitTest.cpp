// The reply wait as the connection uses it, on a clock the test moves: the fake WinMM and the
// simulated instrument answer at once, and the test decides when each answer comes by holding
// the replies on the cable while it moves the clock. Nothing sleeps; the flash judges the end.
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

namespace
{

// The give-up time of the default ceiling, as --help states it.
constexpr double GiveUpMs = 15000;

class Connection
{
public:
    explicit Connection(const sim::SimulatedInstrument::Faults& faults)
        : instrument(testsupport::modeIdentity(false)), cable(instrument),
          clock(new ManualReplyClock),
          connection(link, SessionLog::Origin::CommandLine, std::unique_ptr<ReplyClock>(clock))
    {
        instrument.setFaults(faults);
        link.port.setReceiver(&connection);
    }

    ~Connection()
    {
        connection.close();
        fakewinmm::waitIdle();
        QCoreApplication::sendPostedEvents();
    }

    // Connects; the identify reply comes after replyMs.
    bool open(double replyMs)
    {
        const QStringList inputs = DeviceLists::inputs(link.port);
        const QStringList outputs = DeviceLists::outputs(link.port);
        if (inputs.isEmpty() || outputs.isEmpty())
            return false;
        holdNext();
        if (connection.open(0, 0, inputs.front(), outputs.front()) !=
            DeviceConnection::OpenResult::Opened)
            return false;
        answerAfter(replyMs);
        return connection.stage() == DeviceConnection::Stage::Ready;
    }

    // Replies to what goes next are kept until answerAfter.
    void holdNext() { cable.holdFrom(cable.messagesSeen()); }

    // What was kept comes after ms, and what it sets going is kept again.
    void answerAfter(double ms)
    {
        testsupport::settle(cable);
        clock->advance(ms);
        cable.release();
        holdNext();
        testsupport::settle(cable);
    }

    // The rest of the update, every answer at once.
    bool finish()
    {
        cable.release();
        testsupport::settle(cable);
        return connection.stage() == DeviceConnection::Stage::Ready &&
               !connection.transfer.running();
    }

    faults::FakeReset reset;
    sim::SimulatedInstrument instrument;
    InstrumentCable cable;
    DeviceLink link;
    ManualReplyClock* clock;
    DeviceConnection connection;
};

} // namespace

class ConnectionWaitTest : public QObject
{
    Q_OBJECT

private slots:
    void updatePressedLongAfterConnectSurvivesItsFirstLoss();
    void rejectionsAreAnswersThatKeepTheUpdateGoing();
    void aLateReplyLengthensTheWaitOfItsResend();
};

// The identify reply of Connect is long past when Update is pressed; the first firmware reply
// is lost. That is one silence and one resend, not "stopped answering".
void ConnectionWaitTest::updatePressedLongAfterConnectSurvivesItsFirstLoss()
{
    sim::SimulatedInstrument::Faults faults;
    faults.dropReply.messages = {0};
    Connection c(faults);
    QVERIFY(c.open(1));
    c.clock->advance(GiveUpMs + 1000);
    QVERIFY(c.connection.startUpdate());
    testsupport::settle(c.cable);
    QVERIFY(c.clock->expireNow());
    QCOMPARE(c.connection.stage(), DeviceConnection::Stage::Resyncing);
    QVERIFY(c.finish());
    QCOMPARE(c.connection.counts().resends, 1);
    const QString fault = testsupport::updateFault(c.instrument);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// An instrument that rejects blocks, two seconds for each answer, for longer than the give-up
// time is slow, not silent: its first lost reply after that costs a resend.
void ConnectionWaitTest::rejectionsAreAnswersThatKeepTheUpdateGoing()
{
    constexpr std::uint64_t Rejections = 10;
    constexpr double ReplyMs = 2000;
    sim::SimulatedInstrument::Faults faults;
    for (std::uint64_t i = 0; i < Rejections; ++i)
        faults.rejectMessages.insert(i);
    faults.dropReply.messages = {Rejections};
    Connection c(faults);
    QVERIFY(c.open(ReplyMs));
    QVERIFY(c.connection.startUpdate());
    const auto lost = [&c] {
        return c.cable.inspect([](sim::SimulatedInstrument& i) { return i.repliesDropped(); });
    };
    while (lost() == 0 && c.connection.stage() != DeviceConnection::Stage::Stopped)
        c.answerAfter(ReplyMs);
    QVERIFY(c.clock->nowNs() > static_cast<std::int64_t>(GiveUpMs * 1e6));
    QCOMPARE(c.connection.stage(), DeviceConnection::Stage::Working);
    QVERIFY(c.clock->expireNow());
    QCOMPARE(c.connection.stage(), DeviceConnection::Stage::Resyncing);
    QVERIFY(c.finish());
    QCOMPARE(c.instrument.rejectionsSent(), Rejections);
    QCOMPARE(c.connection.counts().resends, 1);
    const QString fault = testsupport::updateFault(c.instrument);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// A reply comes after the wait gave up on it, during the resynchronization: it is dropped, and the
// block that goes again is waited for at least that long.
void ConnectionWaitTest::aLateReplyLengthensTheWaitOfItsResend()
{
    Connection c({});
    QVERIFY(c.open(1));
    QVERIFY(c.connection.startUpdate());
    constexpr int Steady = 10;
    for (int i = 0; i < Steady; ++i)
        c.answerAfter(1);
    const double firstWaitMs = c.clock->untilDeadlineMs();
    // Before the identify request's doubled wait runs out too.
    const double lateMs = 1.8 * firstWaitMs;
    QVERIFY(c.clock->expireNow());
    QCOMPARE(c.connection.stage(), DeviceConnection::Stage::Resyncing);
    c.answerAfter(lateMs - firstWaitMs);
    QCOMPARE(c.connection.stage(), DeviceConnection::Stage::Working);
    QCOMPARE(c.connection.counts().lateRepliesDropped, 1);
    QVERIFY2(c.clock->untilDeadlineMs() >= lateMs,
             qPrintable(QString::number(c.clock->untilDeadlineMs())));
    QVERIFY(c.finish());
    QCOMPARE(c.connection.counts().resends, 1);
    const QString fault = testsupport::updateFault(c.instrument);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

KELVANE_WINDOW_TEST_MAIN(ConnectionWaitTest)
#include "ConnectionWaitTest.moc"
