// The update window's transfer through the real port on the fake WinMM, with the simulated
// instrument as the fake's peer: the progress count and bar, the device's replies outside a
// transfer and to its last block, its status 0, and noise on the cable.
#include "EventLoop.h"
#include "FakeWinmm.h"
#include "FirmwareVersions.h"
#include "LogLanguage.h"
#include "ModalCloser.h"
#include "OwnSupportLog.h"
#include "TestMain.h"
#include "UpdateChecks.h"
#include "WindowFixture.h"

#include <QtTest>

#include <initializer_list>
#include <vector>

Q_DECLARE_METATYPE(sim::Noise)

namespace
{

using Bytes = sim::Bytes;

using testsupport::firstViolation;
using testsupport::SingleModeVersion;
using testsupport::SplitModeVersion;
using testsupport::withVersion;

// Progress after n blocks have gone out: 1 per block up to 2048, then 10.
std::int32_t progressAfter(std::int32_t blocks)
{
    return blocks <= FirmwareTransfer::ProgressFineSteps
               ? blocks
               : FirmwareTransfer::ProgressFineSteps +
                     (blocks - FirmwareTransfer::ProgressFineSteps) *
                         FirmwareTransfer::ProgressCoarseStep;
}

} // namespace

class WindowTransferTest : public WindowFixture
{
    Q_OBJECT

private slots:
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
    void eachLogEntryCountsItsOwnWork();
    void logIsInEnglishWhateverTheWindowSpeaks();
};

void WindowTransferTest::progressScale_data()
{
    QTest::addColumn<int>("version");
    // Replies are held from this firmware message on: it is the last one sent.
    QTest::addColumn<int>("lastSent");
    QTest::addColumn<int>("count");
    // The count the bar shows: the one before the last step.
    QTest::addColumn<int>("bar");

    QTest::newRow("single, first block") << 0x0902 << 0 << 1 << 0;
    QTest::newRow("single, 2047 blocks") << 0x0902 << 2046 << 2047 << 2046;
    QTest::newRow("single, 2048 blocks") << 0x0902 << 2047 << 2048 << 2047;
    QTest::newRow("single, first 512 block") << 0x0902 << 2048 << 2058 << 2048;
    QTest::newRow("single, second 512 block") << 0x0902 << 2049 << 2068 << 2058;
    QTest::newRow("split, first part") << 0x0A02 << 0 << 0 << 0;
    QTest::newRow("split, second part") << 0x0A02 << 1 << 0 << 0;
    QTest::newRow("split, first block done") << 0x0A02 << 2 << 1 << 0;
    QTest::newRow("split, 2048 blocks") << 0x0A02 << 3 * 2048 - 1 << 2048 << 2047;
    QTest::newRow("split, in a 512 block") << 0x0A02 << 3 * 2048 + 3 << 2048 << 2048;
    QTest::newRow("split, first 512 block done") << 0x0A02 << 3 * 2048 + 4 << 2058 << 2048;
}

void WindowTransferTest::progressScale()
{
    QFETCH(int, version);
    QFETCH(int, lastSent);
    QFETCH(int, count);
    QFETCH(int, bar);
    openWindow();
    InstrumentCable peer(withVersion(static_cast<std::uint16_t>(version)));
    connectTo(peer);
    peer.holdFromWork(static_cast<std::uint64_t>(lastSent));
    window->TransferButton->click();
    testsupport::settle(peer);

    QCOMPARE(peer.workMessagesSeen(), static_cast<std::uint64_t>(lastSent) + 1);
    QCOMPARE(window->transfer.progressCount, count);
    // The bar shows the count by the end of the display's frame, on the scale of the time its
    // blocks take.
    QTRY_COMPARE(window->progressBar->value(), window->transfer.barValue(bar));
    QCOMPARE(window->progressBar->maximum(), FirmwareTransfer::ProgressTotal);
    QVERIFY(!window->progressBar->isHidden());
    QVERIFY(!window->TransferButton->isEnabled());
    QVERIFY(!window->ConnectButton->isEnabled());
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
    if (version == SingleModeVersion)
        QCOMPARE(window->transfer.progressCount, progressAfter(lastSent + 1));
}

void WindowTransferTest::firmwareRepliesOutsideTransfer_data()
{
    QTest::addColumn<bool>("afterUpdate");
    QTest::newRow("before any transfer") << false;
    QTest::newRow("after the end") << true;
}

// With nothing outstanding, no acceptance or rejection makes the window send.
void WindowTransferTest::firmwareRepliesOutsideTransfer()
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
    const std::uint64_t sent = peer.messagesSeen();
    for (std::uint8_t replyByte : std::initializer_list<std::uint8_t>{0x24, 0x25, 0x26, 0x27, 0x24})
        deliver(peer, deviceReply(replyByte));

    QCOMPARE(peer.messagesSeen(), sent);
    QCOMPARE(window->transfer.progressCount, FirmwareTransfer::ProgressTotal);
    QVERIFY(window->progressBar->isHidden());
    QVERIFY(window->TransferButton->isEnabled());
    QCOMPARE(closer.boxes.size(), afterUpdate ? 1 : 0);
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
}

void WindowTransferTest::finalMessageWaitsForAcceptance_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<int>("messages"); // firmware messages of a transfer without rejection
    QTest::addColumn<bool>("rejectLast");
    QTest::newRow("single") << 0x0902 << 2928 << false;
    QTest::newRow("split") << 0x0A02 << 3 * 2048 + 5 * 880 << false;
    QTest::newRow("single, last block rejected") << 0x0902 << 2928 << true;
    QTest::newRow("split, last block rejected") << 0x0A02 << 3 * 2048 + 5 * 880 << true;
}

// The last block has gone out, but until the device accepts it the transfer is not over.
void WindowTransferTest::finalMessageWaitsForAcceptance()
{
    QFETCH(int, version);
    QFETCH(int, messages);
    QFETCH(bool, rejectLast);
    openWindow();
    InstrumentCable peer(withVersion(static_cast<std::uint16_t>(version)));
    if (rejectLast) {
        sim::SimulatedInstrument::Faults faults;
        faults.rejectMessages = {static_cast<std::uint64_t>(messages) - 1};
        peer.instrument().setFaults(faults);
    }
    connectTo(peer);
    ModalCloser closer;
    peer.holdFromWork(static_cast<std::uint64_t>(messages) - 1);
    window->TransferButton->click();
    testsupport::settle(peer);

    QCOMPARE(peer.workMessagesSeen(), static_cast<std::uint64_t>(messages));
    QVERIFY(closer.boxes.isEmpty());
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
    const int resent = rejectLast ? (version == SingleModeVersion ? 1 : 5) : 0;
    QCOMPARE(peer.workMessagesSeen(), static_cast<std::uint64_t>(messages + resent));
    QVERIFY(!window->transferRunning());
    QVERIFY(window->progressBar->isHidden());
    QVERIFY(window->TransferButton->isEnabled());
    QVERIFY(window->ConnectButton->isEnabled());
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Disconnect"));
    const QString fault = testsupport::updateFault(peer.instrument());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// Status 0 gives the buttons back but the transfer goes on with the next acceptance.
void WindowTransferTest::statusZeroDuringTransfer()
{
    openWindow();
    InstrumentCable peer(withVersion(SingleModeVersion));
    connectTo(peer);
    ModalCloser closer;
    startTransferHeldFrom(peer, 100);
    const std::int32_t count = window->transfer.progressCount;

    deliver(peer, deviceReply(0x43, {0x00}));
    QVERIFY(window->progressBar->isHidden());
    QVERIFY(window->TransferButton->isEnabled());
    QVERIFY(window->ConnectButton->isEnabled());
    QCOMPARE(window->ConnectButton->text(), QStringLiteral("Disconnect"));
    QCOMPARE(window->transfer.progressCount, count);

    peer.release();
    testsupport::settle(peer);
    QCOMPARE(closer.boxes.size(), 1);
    const QString fault = testsupport::updateFault(peer.instrument(), closer.boxes[0].text,
                                                   QStringLiteral("transfer successful"));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

// After status 0 on a transfer that stood still, Update starts again from the first block.
void WindowTransferTest::statusZeroThenRestart()
{
    openWindow();
    InstrumentCable peer(withVersion(SplitModeVersion));
    connectTo(peer);
    ModalCloser closer;
    // The reply lost is the one to the last part of a block (firmware message 500).
    startTransferHeldFrom(peer, 501);
    deliver(peer, deviceReply(0x43, {0x00}));
    peer.dropHeld();
    const std::size_t before = fakewinmm::sentMessages().size();

    runUpdate(peer);
    const std::vector<Bytes> sent = fakewinmm::sentMessages();
    QVERIFY(sent.size() > before + 1);
    // The lost reply was still due: the identify request goes first, so that it could not be
    // taken for the answer to the first part.
    QCOMPARE(sent[before].size(), std::size_t{11});
    QCOMPARE(int(sent[before][9]), 0x00);
    const Bytes& restart = sent[before + 1];
    QCOMPARE(restart.size(), std::size_t{143});
    QCOMPARE(int(restart[9]), 0x06); // first part of the block at 0
    QCOMPARE(closer.boxes.size(), 1);
    const QString fault = testsupport::updateFault(peer.instrument(), closer.boxes[0].text,
                                                   QStringLiteral("transfer successful"));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void WindowTransferTest::noiseChangesNothingSent_data()
{
    QTest::addColumn<sim::Noise>("noise");
    QTest::newRow("other maker") << sim::Noise::OtherMakerSysEx;
    QTest::newRow("wrong device") << sim::Noise::WrongDeviceSysEx;
    QTest::newRow("short messages") << sim::Noise::ShortMessages;
    QTest::newRow("malformed frames") << sim::Noise::MalformedFrames;
    QTest::newRow("all") << sim::Noise::All;
}

// A noisy cable: the window sends exactly what it sends on a quiet one.
void WindowTransferTest::noiseChangesNothingSent()
{
    QFETCH(sim::Noise, noise);
    const auto update = [this](sim::Noise kind, std::vector<Bytes>& sent, QString& text) {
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
        const QString fault = testsupport::updateFault(peer.instrument());
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        window->ConnectButton->click();
        window.reset();
    };
    std::vector<Bytes> quiet, noisy;
    QString quietText, noisyText;
    update(sim::Noise::None, quiet, quietText);
    if (QTest::currentTestFailed())
        return;
    update(noise, noisy, noisyText);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(noisy.size(), quiet.size());
    QVERIFY(noisy == quiet);
    QCOMPARE(noisyText, QStringLiteral("transfer successful, 3 retries"));
    QCOMPARE(noisyText, quietText);
    QCOMPARE(fakewinmm::droppedInput(), std::uint64_t{0});
}

// Two updates on one connection: each entry counts the messages of its own update, as the
// instrument received them, and keeps the version the instrument reported after it.
void WindowTransferTest::eachLogEntryCountsItsOwnWork()
{
    OwnSupportLog log;
    openWindow();
    InstrumentCable peer(withVersion(SingleModeVersion));
    // The second update's first block is rejected once: its count differs from the first's.
    sim::SimulatedInstrument::Faults faults;
    constexpr std::uint64_t SecondStart = 2928 + 2;
    faults.rejectMessages = {SecondStart + 1};
    peer.instrument().setFaults(faults);
    connectTo(peer);
    ModalCloser closer;
    std::vector<std::uint64_t> seen{peer.messagesSeen()};
    for (int update = 0; update < 2; ++update) {
        runUpdate(peer);
        QCOMPARE(closer.boxes.size(), update + 1);
        const QString fault = testsupport::updateFault(peer.instrument());
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        seen.push_back(peer.messagesSeen());
    }
    const QStringList entries = log.entries();
    QCOMPARE(entries.size(), 2);
    for (std::size_t update = 0; update < 2; ++update) {
        const QString& entry = entries[static_cast<qsizetype>(update)];
        QCOMPARE(OwnSupportLog::work(entry), QStringLiteral("update from the window"));
        // The read-back's identify request comes after the entry's count.
        QCOMPARE(OwnSupportLog::field(entry, QStringLiteral("messages sent")),
                 QString::number(seen[update + 1] - seen[update] - 1));
        QCOMPARE(OwnSupportLog::field(entry, QStringLiteral("firmware read back")),
                 window->VersionEdit->text());
    }
    QCOMPARE(OwnSupportLog::field(entries[1], QStringLiteral("result")),
             QStringLiteral("transfer successful, 1 retries"));
}

void WindowTransferTest::logIsInEnglishWhateverTheWindowSpeaks()
{
    LogLanguage german;
    QVERIFY(german.load(QStringLiteral(":/Charts/update_de")));
    QCoreApplication::installTranslator(&german);
    const auto uninstall = qScopeGuard([&german] { QCoreApplication::removeTranslator(&german); });
    OwnSupportLog log;
    openWindow();
    InstrumentCable peer(withVersion(SingleModeVersion));
    connectTo(peer);
    ModalCloser closer;
    runUpdate(peer);
    QCOMPARE(closer.boxes.size(), 1);
    const QString fault = testsupport::updateFault(peer.instrument(), closer.boxes[0].text,
                                                   QStringLiteral("Übertragung erfolgreich"));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    const QStringList entries = log.entries();
    QCOMPARE(entries.size(), 1);
    QCOMPARE(OwnSupportLog::field(entries[0], QStringLiteral("result")),
             QStringLiteral("transfer successful"));
}

KELVANE_WINDOW_TEST_MAIN(WindowTransferTest)
#include "WindowTransferTest.moc"
