// Twenty whole updates in one run of the program, alternating between an instrument that takes
// whole blocks and one that takes parts, reconnecting between them. The process's resident memory
// after one update in each mode and after the last is reported; it must not grow by more than a
// generous bound (checked only without sanitizers, whose own bookkeeping grows by design).
#include "FakeWinmm.h"
#include "ProcStatus.h"
#include "QuietLink.h"
#include "TestMain.h"
#include "UpdateChecks.h"
#include "UpdateSession.h"

#include <QtTest>

namespace
{

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool Sanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool Sanitized = true;
#else
constexpr bool Sanitized = false;
#endif
#else
constexpr bool Sanitized = false;
#endif

constexpr int Updates = 20;
constexpr long GrowthBoundKiB = 4 * 1024;

} // namespace

class SoakTest : public QObject
{
    Q_OBJECT

private slots:
    void consecutiveUpdates();
};

void SoakTest::consecutiveUpdates()
{
    sim::SimulatedInstrument single(testsupport::modeIdentity(false));
    sim::SimulatedInstrument split(testsupport::modeIdentity(true));
    faults::FakeReset reset;
    InstrumentCable peer(single);
    ModalCloser closer;
    MainWindow window;
    window.setReplyTimeout(testsupport::QuietLinkTimeoutMs);
    window.initWindow();

    long afterWarmUp = -1;
    for (int run = 0; run < Updates; ++run) {
        sim::SimulatedInstrument& instrument = run % 2 == 0 ? single : split;
        fakewinmm::waitIdle();
        peer.setInstrument(instrument);
        window.Connect();
        QVERIFY(testsupport::runUntil(
            [&] { return window.connectionState == ConnectionState::Connected; }));
        QCOMPARE(window.link.splitMode, run % 2 == 1);

        const auto boxesBefore = closer.boxes.size();
        window.Transfer();
        QVERIFY(testsupport::runUntil(
            [&] { return closer.boxes.size() > boxesBefore && !window.transferRunning(); }));
        testsupport::settle(peer);
        const QString fault = testsupport::updateFault(instrument, closer.boxes.back().text,
                                                       QStringLiteral("transfer successful"));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        window.Connect();
        QCOMPARE(window.connectionState, ConnectionState::Idle);
        // The fake keeps a copy of everything sent and a log of every call, which are not the
        // program's memory: start it afresh, ports closed.
        fakewinmm::reset();
        peer.attach();
        // One update in each mode first: their first touches of pages are not growth.
        if (run == 1)
            afterWarmUp = procstatus::kib("VmRSS");
    }
    const long afterLast = procstatus::kib("VmRSS");
    qInfo(
        "resident after update 2: %ld KiB, after update %d: %ld KiB (growth %ld KiB), peak %ld KiB",
        afterWarmUp, Updates, afterLast, afterLast - afterWarmUp, procstatus::kib("VmHWM"));
    QVERIFY(single.violations().empty());
    QVERIFY(split.violations().empty());
    if (afterWarmUp < 0)
        QSKIP("no /proc/self/status: resident memory not measured");
    if (!Sanitized)
        QVERIFY2(afterLast - afterWarmUp <= GrowthBoundKiB, "resident memory grew");
}

KELVANE_WINDOW_TEST_MAIN(SoakTest)
#include "SoakTest.moc"
