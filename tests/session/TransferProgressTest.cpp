// The update's bar against the writer's own messages, in both transfer modes: at every block the
// bar's share must lie within a tenth of the share of the messages sent (the time on a fast link,
// where each round trip costs the same) and of the bytes on the wire both ways (the time on a
// MIDI cable). The writer runs without ports; what it sends is counted as it goes out.
#include "TransferProgress.h"
#include "FirmwareTransfer.h"

#include <QtTest>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{

// The part of the image an update sends, and the reply each message gets.
constexpr std::uint32_t SentBytes = 0xEE000;
constexpr std::int64_t ReplyBytes = 13;
constexpr double MostApart = 0.10;

struct Sent {
    bool small = false;
    std::int64_t messages = 0;
    std::int64_t wireBytes = 0;
};

// Every block the writer completes, with what it took to send it.
std::vector<Sent> runWriter(bool splitMode)
{
    DeviceLink link;
    link.splitMode = splitMode;
    std::vector<Sent> blocks;
    Sent block;
    const auto count = [&](bool completed, std::uint32_t start) {
        ++block.messages;
        block.wireBytes += link.lastSentLength + ReplyBytes;
        if (!completed)
            return;
        block.small = start < 0x80000;
        blocks.push_back(block);
        block = {};
    };
    std::uint32_t start = link.blockCursor;
    count(link.startTransfer(), start);
    while (link.blockCursor < SentBytes) {
        start = link.blockCursor;
        count(link.nextBlock(), start);
    }
    return blocks;
}

} // namespace

class TransferProgressTest : public QObject
{
    Q_OBJECT

private slots:
    void followsMessagesAndWireBytes_data();
    void followsMessagesAndWireBytes();
};

void TransferProgressTest::followsMessagesAndWireBytes_data()
{
    QTest::addColumn<bool>("splitMode");
    QTest::addColumn<int>("messages");
    QTest::newRow("whole blocks") << false << 2928;
    QTest::newRow("blocks in parts") << true << 10544;
}

void TransferProgressTest::followsMessagesAndWireBytes()
{
    QFETCH(bool, splitMode);
    QFETCH(int, messages);
    const std::vector<Sent> blocks = runWriter(splitMode);
    std::int64_t allMessages = 0;
    std::int64_t allBytes = 0;
    for (const Sent& block : blocks) {
        allMessages += block.messages;
        allBytes += block.wireBytes;
    }
    QCOMPARE(allMessages, std::int64_t{messages});

    const std::int32_t total = FirmwareTransfer::ProgressTotal;
    const TransferProgress progress(splitMode, FirmwareTransfer::Blocks256,
                                    FirmwareTransfer::Blocks512);
    QCOMPARE(progress.value(0, 0, total), 0);
    std::int32_t small = 0;
    std::int32_t large = 0;
    std::int64_t messagesDone = 0;
    std::int64_t bytesDone = 0;
    std::int32_t before = 0;
    for (const Sent& block : blocks) {
        (block.small ? small : large) += 1;
        messagesDone += block.messages;
        bytesDone += block.wireBytes;
        const std::int32_t value = progress.value(small, large, total);
        QVERIFY(value >= before);
        before = value;
        const double bar = double(value) / total;
        const double fast = double(messagesDone) / double(allMessages);
        const double cable = double(bytesDone) / double(allBytes);
        if (std::abs(bar - fast) > MostApart || std::abs(bar - cable) > MostApart)
            QFAIL(qPrintable(QStringLiteral("at block %1: bar %2, messages %3, wire bytes %4")
                                 .arg(small + large)
                                 .arg(bar)
                                 .arg(fast)
                                 .arg(cable)));
    }
    QCOMPARE(small, FirmwareTransfer::Blocks256);
    QCOMPARE(large, FirmwareTransfer::Blocks512);
    QCOMPARE(before, total);
}

QTEST_GUILESS_MAIN(TransferProgressTest)
#include "TransferProgressTest.moc"
