// Whole firmware updates as the user makes them: a click on Connect, a click on Update, Ok on the
// final message; the window on the real port, the port on the WinMM cabled to the simulated
// instrument, which checks every message with its own parser and keeps what it flashed.
#include "EventLoop.h"
#include "FakeWinmm.h"
#include "FirmwareVersions.h"
#include "InstrumentCable.h"
#include "MainWindow.h"
#include "ModalCloser.h"
#include "QuietLink.h"
#include "SimulatedInstrument.h"
#include "TestMain.h"
#include "UpdateChecks.h"

#include <QApplication>
#include <QtTest>

#include <chrono>
#include <functional>

namespace
{

constexpr int FineBlocks = 2048;  // 256-byte blocks
constexpr int CoarseBlocks = 880; // 512-byte blocks
// A stalled transfer fails the test instead of hanging it.
constexpr std::chrono::milliseconds SafetyNet = std::chrono::minutes(10);

// Firmware messages of a block of the image: one whole, or its parts.
int messagesOf(int block, bool split)
{
    if (!split)
        return 1;
    return block < FineBlocks ? 3 : 5;
}

// Firmware message indices (counted over all firmware messages, resends included) of the last
// message of each block in `blocks`, in order; a block named twice has its resend rejected too.
std::set<std::uint64_t> lastMessagesOf(const QVector<int>& blocks, bool split)
{
    std::set<std::uint64_t> indices;
    std::uint64_t resent = 0;
    for (int block : blocks) {
        std::uint64_t before = 0;
        for (int b = 0; b < block; ++b)
            before += static_cast<std::uint64_t>(messagesOf(b, split));
        indices.insert(before + static_cast<std::uint64_t>(messagesOf(block, split)) - 1 + resent);
        resent += static_cast<std::uint64_t>(messagesOf(block, split));
    }
    return indices;
}

} // namespace

class UpdateTest : public QObject
{
    Q_OBJECT

private slots:
    void fullUpdate_data();
    void fullUpdate();
};

void UpdateTest::fullUpdate_data()
{
    QTest::addColumn<int>("version");
    // Blocks whose last message the instrument rejects (its code names the block's size).
    QTest::addColumn<QVector<int>>("rejectedBlocks");
    // Further firmware messages to reject, by index: parts in the middle of a block.
    QTest::addColumn<QVector<int>>("rejectedMessages");
    QTest::addColumn<int>("retries");

    const int last = FineBlocks + CoarseBlocks - 1;
    for (const auto& [mode, version] : {std::pair{"single", int{testsupport::SingleModeVersion}},
                                        std::pair{"split", int{testsupport::SplitModeVersion}}}) {
        const auto name = [mode = mode](const char* what) {
            return QByteArray(mode) + ", " + what;
        };
        QTest::newRow(name("no rejection")) << version << QVector<int>{} << QVector<int>{} << 0;
        QTest::newRow(name("both sizes and the last block"))
            << version << QVector<int>{0, 1000, FineBlocks - 1, FineBlocks, 2500, last}
            << QVector<int>{} << 6;
        QTest::newRow(name("last block twice"))
            << version << QVector<int>{last, last} << QVector<int>{} << 2;
        QTest::newRow(name("first block three times"))
            << version << QVector<int>{0, 0, 0} << QVector<int>{} << 3;
    }
    // A rejected part spoils its block: the instrument rejects its last part too, and the block
    // goes again whole. Here the second part of block 1 (message 4), then, three messages later
    // for that resend, the third part of the eleventh 512-byte block.
    QTest::newRow("split, parts in the middle of blocks")
        << int{testsupport::SplitModeVersion} << QVector<int>{}
        << QVector<int>{4, 3 * FineBlocks + 3 + 5 * 10 + 2} << 4;
}

void UpdateTest::fullUpdate()
{
    QFETCH(int, version);
    QFETCH(QVector<int>, rejectedBlocks);
    QFETCH(QVector<int>, rejectedMessages);
    QFETCH(int, retries);
    const bool split = version >= testsupport::SplitModeVersion;

    sim::SimulatedInstrument instrument(
        testsupport::withVersion(static_cast<std::uint16_t>(version)));
    sim::SimulatedInstrument::Faults faults;
    faults.rejectMessages = lastMessagesOf(rejectedBlocks, split);
    for (int index : rejectedMessages)
        faults.rejectMessages.insert(static_cast<std::uint64_t>(index));
    instrument.setFaults(faults);
    fakewinmm::reset();
    InstrumentCable cable(instrument);

    MainWindow window;
    window.setReplyTimeout(testsupport::QuietLinkTimeoutMs);
    window.show();
    window.initWindow();
    ModalCloser closer;

    window.ConnectButton->click();
    QVERIFY(testsupport::runUntil(
        [&] { return window.connectionState == ConnectionState::Connected; }, SafetyNet));
    QCOMPARE(window.VersionEdit->text(), split ? QStringLiteral("2.10") : QStringLiteral("2.09"));
    QVERIFY(window.TransferButton->isEnabled());

    window.TransferButton->click();
    QVERIFY(!window.progressBar->isHidden());
    QVERIFY(testsupport::runUntil(
        [&] { return !closer.boxes.isEmpty() && !window.transferRunning(); }, SafetyNet));
    fakewinmm::waitIdle();
    QCoreApplication::sendPostedEvents();
    fakewinmm::waitIdle();

    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].title, QStringLiteral("Kelvane+ Update"));
    QCOMPARE(closer.boxes[0].text,
             retries == 0 ? QStringLiteral("transfer successful")
                          : QStringLiteral("transfer successful, %1 retries").arg(retries));
    QVERIFY(window.progressBar->isHidden());
    QVERIFY(window.TransferButton->isEnabled());
    QVERIFY(window.ConnectButton->isEnabled());
    QCOMPARE(window.ConnectButton->text(), QStringLiteral("Disconnect"));
    QCOMPARE(window.connectionState, ConnectionState::Connected);

    cable.inspect([&](const sim::SimulatedInstrument& device) {
        const QString fault = testsupport::updateFault(device);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(device.rejectionsSent(), static_cast<std::uint64_t>(retries));
        QCOMPARE(device.blocksWritten(), static_cast<std::uint64_t>(FineBlocks + CoarseBlocks));
        const std::uint64_t resentMessages = [&] {
            std::uint64_t n = 0;
            for (int block : rejectedBlocks)
                n += static_cast<std::uint64_t>(messagesOf(block, split));
            return n;
        }();
        if (rejectedMessages.isEmpty()) {
            const std::uint64_t plain =
                split ? 3 * FineBlocks + 5 * CoarseBlocks : FineBlocks + CoarseBlocks;
            QCOMPARE(device.firmwareMessagesReceived(), plain + resentMessages);
        }
    });
    window.ConnectButton->click();
}

KELVANE_WINDOW_TEST_MAIN(UpdateTest)
#include "UpdateTest.moc"
