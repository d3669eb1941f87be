// The progress the window's bar and the command line show, on a clock the test sets: the time
// left and how calmly it moves, the retries once there are any, a log line at every tenth and
// at least every half minute, and a bar that ends full.
#include "CapturedStream.h"
#include "ProgressReporter.h"
#include "TimeLeftEstimate.h"

#include <QtTest>

#include <cstdint>

class ProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void barFormat_data();
    void barFormat();
    void retryCauses_data();
    void retryCauses();
    void shownTimeMovesCalmly_data();
    void shownTimeMovesCalmly();
    void noJumpOfTwoInASecond_data();
    void noJumpOfTwoInASecond();
    void logLines_data();
    void logLines();
    void terminalBarEndsFull_data();
    void terminalBarEndsFull();
};

namespace
{

constexpr std::int32_t Total = 1000;

} // namespace

void ProgressTest::barFormat_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<qint64>("msecs");
    QTest::addColumn<qint64>("rejected");
    QTest::addColumn<qint64>("resent");
    QTest::addColumn<QString>("format");
    // 100 of 1000 in 10 s: 90 s left.
    QTest::newRow("no retry yet") << 100 << qint64{10000} << qint64{0} << qint64{0}
                                  << QStringLiteral("%p% — about 1:30 left");
    QTest::newRow("one rejection")
        << 100 << qint64{10000} << qint64{1} << qint64{0}
        << QStringLiteral("%p% — about 1:30 left — 1 retry (1 rejected, 0 resent after a silence)");
    QTest::newRow("one resend")
        << 100 << qint64{10000} << qint64{0} << qint64{1}
        << QStringLiteral("%p% — about 1:30 left — 1 retry (0 rejected, 1 resent after a silence)");
    QTest::newRow("both causes")
        << 100 << qint64{10000} << qint64{4} << qint64{8}
        << QStringLiteral(
               "%p% — about 1:30 left — 12 retries (4 rejected, 8 resent after a silence)");
    QTest::newRow("retries before a pace")
        << 100 << qint64{1000} << qint64{3} << qint64{0}
        << QStringLiteral("%p% — 3 retries (3 rejected, 0 resent after a silence)");
    QTest::newRow("retries at the end")
        << Total << qint64{60000} << qint64{1} << qint64{3}
        << QStringLiteral("%p% — 4 retries (1 rejected, 3 resent after a silence)");
}

void ProgressTest::barFormat()
{
    QFETCH(int, count);
    QFETCH(qint64, msecs);
    QFETCH(qint64, rejected);
    QFETCH(qint64, resent);
    QFETCH(QString, format);
    TimeLeftEstimate estimate(TimeLeftEstimate::Even);
    estimate.start(0, 0);
    QCOMPARE(estimate.barFormat(count, Total, msecs, RetryCauses{rejected, resent}), format);
}

// Steps of one update, each (ms, count) with the seconds shown and, beside them, what the pace
// since the start alone would say.
void ProgressTest::shownTimeMovesCalmly_data()
{
    QTest::addColumn<QList<qint64>>("msecs");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QList<qint64>>("shown");

    // The first figure is the measured one; an even pace is followed as it is.
    QTest::newRow("even pace") << QList<qint64>{10000, 11000, 12000, 20000}
                               << QList<int>{100, 110, 120, 200} << QList<qint64>{90, 89, 88, 80};
    // A burst after a stall: measured 51 s, shown 198 s a tenth of a second before; it may
    // fall by a twentieth, to 188.5 s, and a second later by a third more, to 125 s.
    QTest::newRow("burst after a stall") << QList<qint64>{2000, 2100, 3100}
                                         << QList<int>{10, 40, 40} << QList<qint64>{198, 189, 125};
    // A stall after a fast start: measured 19.7 s, then 29.6 s a second later; shown at most
    // half as much again as what had counted down to 18.7 s, 28.1 s. Asked again only two
    // seconds later, with 49.3 s measured: still half as much again at most, 39.2 s.
    QTest::newRow("stall after a fast start")
        << QList<qint64>{2000, 3000, 5000} << QList<int>{92, 92, 92} << QList<qint64>{20, 29, 40};
    QTest::newRow("at the end nothing")
        << QList<qint64>{10000, 12000} << QList<int>{100, Total} << QList<qint64>{90, -1};
}

void ProgressTest::shownTimeMovesCalmly()
{
    QFETCH(QList<qint64>, msecs);
    QFETCH(QList<int>, counts);
    QFETCH(QList<qint64>, shown);
    TimeLeftEstimate estimate(TimeLeftEstimate::Even);
    estimate.start(0, 0);
    QList<qint64> got;
    for (qsizetype i = 0; i < msecs.size(); ++i)
        got << estimate.secondsLeft(counts[i], Total, msecs[i]);
    QCOMPARE(got, shown);
}

// Lost replies: a slow start, then bursts of half a second between stalls of three and a half.
// Asked every 100 ms (a terminal) or only every few seconds (a window redrawn at progress), the
// figure shown, beside counting down, never changes by a factor of two within a second or from
// one figure to the next, though the measured one does.
void ProgressTest::noJumpOfTwoInASecond_data()
{
    QTest::addColumn<qint64>("stepMs");
    QTest::newRow("every 100 ms") << qint64{100};
    QTest::newRow("every 3 s") << qint64{3000};
}

void ProgressTest::noJumpOfTwoInASecond()
{
    QFETCH(qint64, stepMs);
    constexpr qint64 SlowStartMs = 5000;
    constexpr qint64 CycleMs = 4000;
    constexpr qint64 BurstMs = 500;
    constexpr qint64 TickMs = 100;
    TimeLeftEstimate estimate(TimeLeftEstimate::Even);
    estimate.start(0, 0);
    QList<qint64> shown;
    QList<qint64> measured;
    int count = 0;
    for (qint64 ms = 0; count < Total; ms += TickMs) {
        if (ms < SlowStartMs)
            count = static_cast<int>(ms / 1000);
        else if ((ms - SlowStartMs) % CycleMs < BurstMs)
            count = std::min(Total, count + 10);
        if (ms % stepMs != 0 && count < Total)
            continue;
        shown << estimate.secondsLeft(count, Total, ms);
        TimeLeftEstimate raw(TimeLeftEstimate::Even);
        raw.start(0, 0);
        measured << raw.secondsLeft(count, Total, ms);
    }
    // The figures a second apart, or the next one when they come further apart.
    const qsizetype apart = std::max<qsizetype>(1, 1000 / stepMs);
    const qint64 passedSeconds = std::max<qint64>(1, stepMs / 1000);
    bool measuredJumped = false;
    for (qsizetype i = apart; i < shown.size(); ++i) {
        if (shown[i] <= 2 || shown[i - apart] <= 2)
            continue;
        // Counting down by the time that passed is no jump.
        const double ratio = double(shown[i] + passedSeconds) / double(shown[i - apart]);
        QVERIFY2(ratio < 2 && ratio > 0.5,
                 qPrintable(QStringLiteral("%1 s, then %2 s").arg(shown[i - apart]).arg(shown[i])));
        const double rawRatio = double(measured[i]) / double(measured[i - apart]);
        measuredJumped = measuredJumped || rawRatio >= 2 || rawRatio <= 0.5;
    }
    QVERIFY(measuredJumped);
    QCOMPARE(shown.back(), -1);
}

// A log (standard error redirected): every tenth, and at least every 30 s while nothing moves,
// with the retries and, once there is a pace, the time left.
void ProgressTest::logLines_data()
{
    QTest::addColumn<QList<qint64>>("msecs");
    QTest::addColumn<QList<int>>("counts");
    QTest::addColumn<QStringList>("lines");

    QTest::newRow("every tenth") << QList<qint64>{0, 1000, 1500, 1800}
                                 << QList<int>{5, 99, 100, 101}
                                 << QStringList{"Updating: 0% (retries: 0)",
                                                "Updating: 10% (retries: 10)"};
    // Slow: 1% a minute. A line at 30 s, none at 45 s, one at 60 s, whatever the count.
    QTest::newRow("every half minute")
        << QList<qint64>{30000, 45000, 60000, 61000} << QList<int>{5, 8, 10, 10}
        << QStringList{"Updating: 0% (retries: 0)", "Updating: 0% (retries: 0), about 1:39:30 left",
                       "Updating: 1% (retries: 1), about 1:39:00 left"};
}

void ProgressTest::logLines()
{
    QFETCH(QList<qint64>, msecs);
    QFETCH(QList<int>, counts);
    QFETCH(QStringList, lines);
    CapturedStream stream;
    QVERIFY(stream.get() != nullptr);
    qint64 now = 0;
    ProgressReporter reporter(stream.get(), false, [&now] { return now; });
    reporter.begin(QStringLiteral("Updating"), Total);
    for (qsizetype i = 0; i < msecs.size(); ++i) {
        now = msecs[i];
        reporter.update(counts[i], counts[i] / 10);
    }
    reporter.end();
    QCOMPARE(stream.written(), lines.join(QLatin1Char('\n')) + QLatin1Char('\n'));
}

void ProgressTest::terminalBarEndsFull_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<bool>("complete");
    QTest::addColumn<QString>("last");
    QTest::newRow("terminal, done")
        << true << true
        << QStringLiteral("Updating [##############################] 100%  retries: 2\n");
    QTest::newRow("terminal, failed")
        << true << false
        << QStringLiteral(
               "Updating [#############################.]  99%  retries: 2  0:01 left\n");
    QTest::newRow("log, done") << false << true << QStringLiteral("Updating: 100% (retries: 2)\n");
    QTest::newRow("log, failed") << false << false
                                 << QStringLiteral("Updating: 99% (retries: 2), about 0:01 left\n");
}

// The firmware's retries by cause, on a terminal and in a log; with none, the bare count.
void ProgressTest::retryCauses_data()
{
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<qint64>("rejected");
    QTest::addColumn<qint64>("resent");
    QTest::addColumn<QString>("last");
    QTest::newRow("log, none") << false << qint64{0} << qint64{0}
                               << QStringLiteral("Updating: 43% (retries: 0)\n");
    QTest::newRow("log, both")
        << false << qint64{2} << qint64{3}
        << QStringLiteral("Updating: 43% (retries: 5 — 2 rejected, 3 resent after a silence)\n");
    QTest::newRow("log, resends only")
        << false << qint64{0} << qint64{329}
        << QStringLiteral(
               "Updating: 43% (retries: 329 — 0 rejected, 329 resent after a silence)\n");
    QTest::newRow("terminal, rejections only")
        << true << qint64{7} << qint64{0}
        << QStringLiteral("Updating [############..................]  43%  retries: 7 — 7 "
                          "rejected, 0 resent after a silence\n");
}

void ProgressTest::retryCauses()
{
    QFETCH(bool, terminal);
    QFETCH(qint64, rejected);
    QFETCH(qint64, resent);
    QFETCH(QString, last);
    CapturedStream stream;
    QVERIFY(stream.get() != nullptr);
    ProgressReporter reporter(stream.get(), terminal, [] { return qint64{0}; });
    reporter.begin(QStringLiteral("Updating"), Total);
    reporter.update(430, RetryCauses{rejected, resent});
    reporter.end();
    const QString text = stream.written();
    const QString lastLine = text.mid(
        text.lastIndexOf(terminal ? QStringLiteral("\r\x1b[K") : QStringLiteral("Updating")));
    QCOMPARE(lastLine.mid(terminal ? 4 : 0), last);
}

// The transfer ends at its last acceptance without a last step: complete draws the bar full.
void ProgressTest::terminalBarEndsFull()
{
    QFETCH(bool, terminal);
    QFETCH(bool, complete);
    QFETCH(QString, last);
    CapturedStream stream;
    QVERIFY(stream.get() != nullptr);
    qint64 now = 0;
    ProgressReporter reporter(stream.get(), terminal, [&now] { return now; });
    reporter.begin(QStringLiteral("Updating"), Total);
    now = 99000;
    reporter.update(999, 2);
    reporter.end(complete);
    const QString text = stream.written();
    const QString lastLine = text.mid(
        text.lastIndexOf(terminal ? QStringLiteral("\r\x1b[K") : QStringLiteral("Updating")));
    QCOMPARE(lastLine.mid(terminal ? 4 : 0), last);
}

QTEST_GUILESS_MAIN(ProgressTest)
#include "ProgressTest.moc"
