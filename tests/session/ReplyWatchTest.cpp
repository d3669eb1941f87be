// The reply wait on a clock the test moves, driven as the connection drives it: stop-and-wait,
// and after each silence an identify request, whose reply the instrument sends after every reply
// still due, in order; a firmware reply that comes meanwhile is late. Each row is a sequence of
// reply times; what counts is how often the wait guessed too early, how many messages went
// twice and how long the silences that ran out lasted.
#include "ReplyWatch.h"
#include "ManualReplyClock.h"

#include <QtTest>

#include <algorithm>
#include <deque>
#include <functional>
#include <memory>

namespace
{

constexpr double Lost = -1.0;
constexpr double SteadyMs = 1.0;
constexpr int MessageBytes = 300;
constexpr int IdentifyBytes = 40;
constexpr int CeilingMs = ReplyWatch::DefaultTimeoutMs;
constexpr int FloorMs = CeilingMs / ReplyWatch::FloorDivisor;
// The give-up time of the default ceiling, as --help states it.
constexpr double GiveUpMs = 15000;

// How long the instrument takes to answer a firmware message, by its number and the attempt
// (0 for the first sending); Lost when the reply never comes.
using ReplyTime = std::function<double(int message, int attempt)>;
// The same for the identify requests, counted from 0.
using IdentifyTime = std::function<double(int identify)>;
using MessageSize = std::function<int(int message)>;

struct Outcome {
    int earlyGuesses = 0; // silences while the outstanding reply was still on its way
    int resends = 0;
    double silentMs = 0; // the waits that ran out, summed
    int lastWaitMs = 0;  // the wait of the last message sent
    int slowestWaitMs = 0;
    bool givenUp = false;
    double endMs = 0;
};

class Drive
{
public:
    Drive() : clock_(new ManualReplyClock), watch_(std::unique_ptr<ReplyClock>(clock_)) {}

    ManualReplyClock& clock() { return *clock_; }
    ReplyWatch& watch() { return watch_; }

    Outcome run(int messages, const ReplyTime& replyTime, const MessageSize& size,
                const IdentifyTime& identifyTime)
    {
        replyTime_ = replyTime;
        size_ = size;
        identifyTime_ = identifyTime;
        watch_.beginWork();
        sendFirmware();
        while (message_ < messages && !outcome_.givenUp)
            step();
        outcome_.endMs = nowMs();
        return outcome_;
    }

private:
    struct Due {
        double atMs;
        bool identify;
    };

    double nowMs() const { return static_cast<double>(clock_->nowNs()) / 1e6; }

    void due(double afterMs, bool identify)
    {
        if (afterMs == Lost)
            return;
        const double last = replies_.empty() ? 0.0 : replies_.back().atMs;
        replies_.push_back({std::max(nowMs() + afterMs, last), identify});
    }

    void sent()
    {
        outcome_.lastWaitMs = clock_->lastArmedMs();
        outcome_.slowestWaitMs = std::max(outcome_.slowestWaitMs, outcome_.lastWaitMs);
    }

    void sendFirmware()
    {
        watch_.expect(size_(message_));
        sent();
        due(replyTime_(message_, attempt_), false);
    }

    void sendIdentify()
    {
        watch_.expect(IdentifyBytes);
        due(identifyTime_(identifies_++), true);
    }

    void step()
    {
        if (!replies_.empty() && replies_.front().atMs - nowMs() < clock_->untilDeadlineMs()) {
            const Due reply = replies_.front();
            replies_.pop_front();
            clock_->advance(reply.atMs - nowMs());
            take(reply.identify);
            return;
        }
        const int waitMs = clock_->lastArmedMs();
        QVERIFY(clock_->expireNow());
        silence(waitMs);
    }

    // An identify reply after the first of a resynchronization only says who is there.
    void take(bool identify)
    {
        if (identify && !resyncing_)
            return;
        if (identify) {
            watch_.resolved();
            resyncing_ = false;
            ++attempt_;
            ++outcome_.resends;
            sendFirmware();
        } else if (resyncing_) {
            watch_.lateReply();
        } else {
            watch_.answered();
            ++message_;
            attempt_ = 0;
            sendFirmware();
        }
    }

    void silence(int waitMs)
    {
        outcome_.silentMs += waitMs;
        if (!resyncing_ && !replies_.empty())
            ++outcome_.earlyGuesses;
        watch_.countSilence();
        if (watch_.givenUp()) {
            outcome_.givenUp = true;
            return;
        }
        resyncing_ = true;
        sendIdentify();
    }

    ManualReplyClock* clock_;
    ReplyWatch watch_;
    ReplyTime replyTime_;
    MessageSize size_;
    IdentifyTime identifyTime_;
    std::deque<Due> replies_;
    Outcome outcome_;
    int message_ = 0;
    int attempt_ = 0;
    int identifies_ = 0;
    bool resyncing_ = false;
};

int sameSize(int)
{
    return MessageBytes;
}

double identifySteady(int)
{
    return SteadyMs;
}

// A link of a fixed rate per byte, as a paced MIDI cable.
constexpr double CableMsPerByte = 0.32;

} // namespace

Q_DECLARE_METATYPE(ReplyTime)
Q_DECLARE_METATYPE(IdentifyTime)
Q_DECLARE_METATYPE(MessageSize)

class ReplyWatchTest : public QObject
{
    Q_OBJECT

private slots:
    void replySequences_data();
    void replySequences();
    void theWaitNeverPassesTheCeilingNorFallsBelowTheFloor();
    void anInstrumentThatAnswersOnlyIdentifyIsGivenUpOnAfterFiveCeilings();
    void answersDuringTheWorkKeepItGoingPastTheGiveUpTime();
    void theGiveUpClockStartsWithTheWorkNotWithAnEarlierAnswer();
    void aStopForgetsTheGiveUpClock();
    void anotherLinkForgetsTheRoundTrips();
};

void ReplyWatchTest::replySequences_data()
{
    QTest::addColumn<int>("messages");
    QTest::addColumn<ReplyTime>("replyTime");
    QTest::addColumn<MessageSize>("size");
    QTest::addColumn<IdentifyTime>("identifyTime");
    QTest::addColumn<int>("earlyGuesses");
    QTest::addColumn<int>("resends");
    QTest::addColumn<double>("silentMs");
    QTest::addColumn<int>("lastWaitMs");

    const MessageSize same = sameSize;
    const IdentifyTime identify = identifySteady;
    QTest::newRow("steady") << 256 << ReplyTime([](int, int) { return SteadyMs; }) << same
                            << identify << 0 << 0 << 0.0 << FloorMs;
    // Only the first pause is guessed early: its late reply is measured, and it is still
    // remembered when the next one comes; twice it is the wait from then on.
    QTest::newRow("a pause of 60 ms every 32 messages")
        << 256 << ReplyTime([](int m, int a) { return a == 0 && m % 32 == 31 ? 60.0 : SteadyMs; })
        << same << identify << 1 << 1 << double{FloorMs} << 120;
    // A final acceptance that takes 2 s each time: the resend waits for it, up to the ceiling.
    // While the instrument is busy the identify requests go unanswered, each waiting twice the
    // one before: 30 + 60 + ... + 960 ms.
    QTest::newRow("a single long pause, again on the resend")
        << 64 << ReplyTime([](int m, int) { return m == 63 ? 2000.0 : SteadyMs; }) << same
        << identify << 1 << 1 << 63.0 * FloorMs << CeilingMs;
    // Each loss costs the floor: the answer after it brings the wait back.
    QTest::newRow("scattered losses")
        << 512 << ReplyTime([](int m, int a) { return a == 0 && m % 100 == 50 ? Lost : SteadyMs; })
        << same << identify << 0 << 5 << 5.0 * FloorMs << FloorMs;
    // A 20 ms answer makes the wait twice as long; each loss after it costs that, not more.
    QTest::newRow("losses right after a pause") << 256 << ReplyTime([](int m, int a) {
        if (m % 64 == 10)
            return 20.0;
        return a == 0 && m % 64 == 11 ? Lost : SteadyMs;
    }) << same << identify << 0 << 4 << 4 * 40.0 << 40;
    // The identify reply after a loss is lost too: that second silence in a row waits doubled.
    QTest::newRow("a loss and the identify after it")
        << 128 << ReplyTime([](int m, int a) { return a == 0 && m == 40 ? Lost : SteadyMs; })
        << same << IdentifyTime([](int i) { return i == 0 ? Lost : SteadyMs; }) << 0 << 1
        << 3.0 * FloorMs << FloorMs;
    // The late reply shows the instrument is there: the second identify request after it waits
    // twice the pause, not four times.
    QTest::newRow("a pause, and the two identify requests after it lost")
        << 128 << ReplyTime([](int m, int a) { return a == 0 && m == 40 ? 60.0 : SteadyMs; })
        << same << IdentifyTime([](int i) { return i < 2 ? Lost : SteadyMs; }) << 1 << 1
        << 30.0 + 60.0 + 240.0 << 120;
    // The first large message takes half as long again per byte as the small ones before it.
    const MessageSize smallThenLarge = [](int m) { return m < 100 ? 100 : 1344; };
    QTest::newRow("a slow cable, a large message after small ones")
        << 110 << ReplyTime([smallThenLarge](int m, int) {
               return smallThenLarge(m) * CableMsPerByte * (m == 100 ? 1.5 : 1.0);
           })
        << smallThenLarge << identify << 0 << 0 << 0.0
        << static_cast<int>(ReplyWatch::WaitMultiple * 1344 * CableMsPerByte);
}

void ReplyWatchTest::replySequences()
{
    QFETCH(int, messages);
    QFETCH(ReplyTime, replyTime);
    QFETCH(MessageSize, size);
    QFETCH(IdentifyTime, identifyTime);
    QFETCH(int, earlyGuesses);
    QFETCH(int, resends);
    QFETCH(double, silentMs);
    QFETCH(int, lastWaitMs);

    Drive drive;
    const Outcome outcome = drive.run(messages, replyTime, size, identifyTime);
    QVERIFY(!outcome.givenUp);
    QCOMPARE(outcome.earlyGuesses, earlyGuesses);
    QCOMPARE(outcome.resends, resends);
    QCOMPARE(outcome.silentMs, silentMs);
    QCOMPARE(outcome.lastWaitMs, lastWaitMs);
    QVERIFY(outcome.slowestWaitMs <= CeilingMs);
}

void ReplyWatchTest::theWaitNeverPassesTheCeilingNorFallsBelowTheFloor()
{
    Drive drive;
    ReplyWatch& watch = drive.watch();
    // Nothing measured yet: the ceiling.
    QCOMPARE(watch.waitFor(MessageBytes), CeilingMs);
    watch.expect(MessageBytes);
    watch.answered();
    QCOMPARE(watch.waitFor(MessageBytes), FloorMs);
    // A slower answer raises the wait at once, up to the ceiling and never past it.
    watch.expect(MessageBytes);
    drive.clock().advance(CeilingMs - 1);
    watch.answered();
    QCOMPARE(watch.waitFor(MessageBytes), CeilingMs);
    QCOMPARE(watch.waitFor(1), CeilingMs);
    // A longer ceiling lifts the floor with it.
    watch.forgetRoundTrips();
    watch.setTimeout(10 * CeilingMs);
    watch.expect(MessageBytes);
    watch.answered();
    QCOMPARE(watch.waitFor(MessageBytes), 10 * FloorMs);
}

// Every identify reply brings the wait back to the floor, but only firmware replies are taken:
// the work ends after five ceilings, not an hour later.
void ReplyWatchTest::anInstrumentThatAnswersOnlyIdentifyIsGivenUpOnAfterFiveCeilings()
{
    Drive drive;
    const Outcome outcome = drive.run(
        8, [](int m, int) { return m == 3 ? Lost : SteadyMs; }, sameSize, identifySteady);
    QVERIFY(outcome.givenUp);
    QVERIFY2(outcome.endMs >= GiveUpMs && outcome.endMs <= GiveUpMs + FloorMs + SteadyMs,
             qPrintable(QString::number(outcome.endMs)));
    QCOMPARE(outcome.lastWaitMs, FloorMs);
}

// An instrument that takes most of the ceiling for each reply is slow, not gone.
void ReplyWatchTest::answersDuringTheWorkKeepItGoingPastTheGiveUpTime()
{
    Drive drive;
    const Outcome outcome = drive.run(
        30, [](int m, int a) { return m == 25 && a == 0 ? Lost : 1000.0; }, sameSize,
        identifySteady);
    QVERIFY(!outcome.givenUp);
    QCOMPARE(outcome.resends, 1);
    QVERIFY(outcome.endMs > 2 * GiveUpMs);
}

// Update pressed long after the identify reply of Connect, and its first reply lost: a silence
// to resynchronize after, not the end.
void ReplyWatchTest::theGiveUpClockStartsWithTheWorkNotWithAnEarlierAnswer()
{
    Drive drive;
    ReplyWatch& watch = drive.watch();
    watch.expect(IdentifyBytes);
    drive.clock().advance(SteadyMs);
    watch.answered();
    drive.clock().advance(2 * GiveUpMs);
    watch.beginWork();
    watch.expect(MessageBytes);
    QSignalSpy silent(&watch, &ReplyWatch::silent);
    QVERIFY(drive.clock().expireNow());
    QCOMPARE(silent.count(), 1);
    watch.countSilence();
    QVERIFY(!watch.givenUp());
}

// Another connection's first silence is not a give-up because the last one ended long ago.
void ReplyWatchTest::aStopForgetsTheGiveUpClock()
{
    Drive drive;
    ReplyWatch& watch = drive.watch();
    watch.expect(IdentifyBytes);
    watch.answered();
    watch.stop();
    QVERIFY(!watch.waiting());
    drive.clock().advance(2 * GiveUpMs);
    watch.expect(IdentifyBytes);
    QVERIFY(drive.clock().expireNow());
    watch.countSilence();
    QVERIFY(!watch.givenUp());
    drive.clock().advance(GiveUpMs);
    QVERIFY(watch.givenUp());
}

void ReplyWatchTest::anotherLinkForgetsTheRoundTrips()
{
    Drive drive;
    ReplyWatch& watch = drive.watch();
    watch.expect(MessageBytes);
    drive.clock().advance(100);
    watch.answered();
    QVERIFY(watch.waitFor(MessageBytes) < CeilingMs);
    watch.forgetRoundTrips();
    QCOMPARE(watch.waitFor(MessageBytes), CeilingMs);
}

QTEST_GUILESS_MAIN(ReplyWatchTest)
#include "ReplyWatchTest.moc"
