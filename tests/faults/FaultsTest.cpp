// Faults on the MIDI side during whole updates through the window, the port and the simulated
// instrument: rejections, noise between the replies, frames cut short in front of them, bursts of
// other input, more input than the buffers hold, and the connection, the window or the device
// going away in the middle of a transfer.
#include "FakeWinmm.h"
#include "MidiPort.h"
#include "TestImage.h"
#include "TestMain.h"
#include "UpdateChecks.h"
#include "UpdateSession.h"
#include "Wire.h"

#include <QtTest>

#include <initializer_list>
#include <random>
#include <utility>

using faults::UpdateSession;

namespace
{

constexpr std::uint8_t Reject512 = 0x26;
constexpr std::uint8_t Reject256 = 0x27;
constexpr int Queued = MidiPort::InputBufferCount;

sim::Bytes otherMakerSysEx(std::size_t dataBytes)
{
    sim::Bytes message{0xF0, 0x7D};
    for (std::size_t i = 0; i < dataBytes; ++i)
        message.push_back(static_cast<std::uint8_t>(i & 0x7F));
    message.push_back(0xF7);
    return message;
}

// Channel and real-time bytes as the platform hands them over: MIM_DATA, packed status first.
void deliverShortMessages()
{
    fakewinmm::deliverInput(MIM_DATA, 0xF8, 0);     // clock
    fakewinmm::deliverInput(MIM_DATA, 0xFE, 0);     // active sensing
    fakewinmm::deliverInput(MIM_DATA, 0x643C90, 0); // note on
}

void addModeColumns()
{
    QTest::addColumn<bool>("split");
}

void addModeRows()
{
    QTest::newRow("single") << false;
    QTest::newRow("split") << true;
}

// Each named value in both modes, as the rows "single, <name>" and "split, <name>".
template <typename Value>
void addModeRows(std::initializer_list<std::pair<const char*, Value>> rows)
{
    for (const auto& [name, value] : rows) {
        QTest::addRow("single, %s", name) << false << value;
        QTest::addRow("split, %s", name) << true << value;
    }
}

} // namespace

class FaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanUpdate_data();
    void cleanUpdate();
    void rejections_data();
    void rejections();
    void noiseBetweenReplies_data();
    void noiseBetweenReplies();
    void foreignSysExBeforeReplies_data();
    void foreignSysExBeforeReplies();
    void framesCutShortBeforeReplies_data();
    void framesCutShortBeforeReplies();
    void moreInputThanBuffers_data();
    void moreInputThanBuffers();
    void disconnectWithRepliesQueued_data();
    void disconnectWithRepliesQueued();
    void windowClosedMidTransfer();
    void portVanishesMidTransfer_data();
    void portVanishesMidTransfer();
};

// The reference run: also what the valgrind check runs (cleanUpdate:split).
void FaultsTest::cleanUpdate_data()
{
    addModeColumns();
    addModeRows();
}

void FaultsTest::cleanUpdate()
{
    QFETCH(bool, split);
    QVERIFY(!testimage::expectedFlash().empty());
    {
        UpdateSession session(split);
        QVERIFY(session.connect());
        QVERIFY(session.update());
        const QString fault = testsupport::updateFault(session.instrument, session.lastBoxText(),
                                                       QStringLiteral("transfer successful"));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        session.window->Connect();
        QCOMPARE(session.window->connectionState, ConnectionState::Idle);
    }
    QVERIFY(faults::fakeHoldsNothing());
}

void FaultsTest::rejections_data()
{
    addModeColumns();
    QTest::addColumn<std::uint32_t>("seed");
    for (const std::uint32_t seed : {1u, 2024u}) {
        QTest::addRow("single, seed %u", seed) << false << seed;
        QTest::addRow("split, seed %u", seed) << true << seed;
    }
}

// 5 % of the firmware messages rejected at random, each with the code that names its block's
// size, so both codes come up in one transfer.
void FaultsTest::rejections()
{
    QFETCH(bool, split);
    QFETCH(std::uint32_t, seed);
    sim::SimulatedInstrument::Faults faults;
    faults.rejectFraction = 0.05;
    faults.seed = seed;
    UpdateSession session(split, faults);
    QVERIFY(session.connect());
    QVERIFY(session.update());

    const std::uint64_t rejections = session.instrument.rejectionsSent();
    QVERIFY(session.peer.repliesWith(Reject512) > 0);
    QVERIFY(session.peer.repliesWith(Reject256) > 0);
    QCOMPARE(session.peer.repliesWith(Reject512) + session.peer.repliesWith(Reject256), rejections);
    const QString fault =
        testsupport::updateFault(session.instrument, session.lastBoxText(),
                                 QStringLiteral("transfer successful, %1 retries").arg(rejections));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void FaultsTest::noiseBetweenReplies_data()
{
    addModeColumns();
    QTest::addColumn<sim::Noise>("noise");
    addModeRows<sim::Noise>({{"other maker", sim::Noise::OtherMakerSysEx},
                             {"wrong device", sim::Noise::WrongDeviceSysEx},
                             {"short messages", sim::Noise::ShortMessages},
                             {"malformed frames", sim::Noise::MalformedFrames},
                             {"all", sim::Noise::All}});
}

// A noise message before every reply from the instrument, and from the cable channel and
// real-time messages and broken SysEx (MIM_LONGERROR) at any time: what goes out is exactly
// what a clean run sends.
void FaultsTest::noiseBetweenReplies()
{
    QFETCH(bool, split);
    QFETCH(sim::Noise, noise);
    const auto& clean = faults::cleanRunMessages(split);
    QVERIFY(!clean.empty());

    sim::SimulatedInstrument::Faults faults;
    faults.noise = noise;
    UpdateSession session(split, faults);
    QVERIFY(session.connect());
    int turn = 0;
    const sim::Bytes brokenFrame{0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00};
    QVERIFY(session.update([&] {
        deliverShortMessages();
        // A broken SysEx takes a buffer: only when every buffer is free, so that the
        // instrument's noise and reply still find theirs.
        if (++turn % 3 == 0 && fakewinmm::queuedInputBuffers() == Queued)
            fakewinmm::deliverSysExError(brokenFrame);
    }));
    fakewinmm::waitIdle();
    QCOMPARE(fakewinmm::droppedInput(), std::uint64_t{0});
    QCOMPARE(session.lastBoxText(), QStringLiteral("transfer successful"));
    const auto sent = fakewinmm::sentMessages();
    QCOMPARE(sent.size(), clean.size());
    QVERIFY(sent == clean);
    const QString fault = testsupport::flashFault(session.instrument);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void FaultsTest::foreignSysExBeforeReplies_data()
{
    addModeColumns();
    QTest::addColumn<std::uint64_t>("every");
    addModeRows<std::uint64_t>({{"before every reply", 1}, {"before every 10th reply", 10}});
}

// Another device's 3 KiB SysEx and the instrument's reply in one burst, before the window can
// queue a buffer again; input that finds no buffer is lost without a word (Windows and Wine
// alike, and the fake). The queue takes the whole burst: nothing is lost, and the update sends
// exactly what a clean run sends.
void FaultsTest::foreignSysExBeforeReplies()
{
    QFETCH(bool, split);
    QFETCH(std::uint64_t, every);
    const auto& clean = faults::cleanRunMessages(split);
    QVERIFY(!clean.empty());

    UpdateSession session(split);
    session.peer.setShaper([every](std::uint64_t index, std::vector<sim::Bytes> replies) {
        if (index % every == 0)
            replies.insert(replies.begin(), otherMakerSysEx(3 * 1024));
        return replies;
    });
    QVERIFY(session.connect());
    QVERIFY(session.update());
    QCOMPARE(fakewinmm::droppedInput(), std::uint64_t{0});
    QCOMPARE(session.lastBoxText(), QStringLiteral("transfer successful"));
    QVERIFY(fakewinmm::sentMessages() == clean);
    const QString fault = testsupport::flashFault(session.instrument);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void FaultsTest::framesCutShortBeforeReplies_data()
{
    addModeColumns();
    addModeRows();
}

// What Wine hands over for a frame that lost its F7: that frame and the next in one buffer, with
// no error. Before every reply the instrument sends comes a cut copy of an acceptance, and before
// every identify reply a copy cut off before its version: neither is ever taken for the reply, so
// the version shown is the instrument's, every rejection costs its retry, and the flash ends
// equal to the image.
void FaultsTest::framesCutShortBeforeReplies()
{
    QFETCH(bool, split);
    sim::SimulatedInstrument::Faults faults;
    faults.rejectFraction = 0.05;
    faults.seed = 7;
    UpdateSession session(split, faults);
    session.peer.setShaper([](std::uint64_t, std::vector<sim::Bytes> replies) {
        for (sim::Bytes& reply : replies) {
            const bool identify = reply.size() > sim::wire::CommandOffset &&
                                  reply[sim::wire::CommandOffset] == sim::wire::IdentifyReply;
            sim::Bytes cut(sim::wire::Header, sim::wire::Header + sizeof sim::wire::Header);
            cut.push_back(sim::wire::BlockDone);
            if (identify)
                cut.assign(reply.begin(), reply.begin() + sim::wire::VersionOffset);
            reply.insert(reply.begin(), cut.begin(), cut.end());
        }
        return replies;
    });
    QVERIFY(session.connect());
    QCOMPARE(session.window->VersionEdit->text(),
             split ? QStringLiteral("2.10") : QStringLiteral("2.09"));
    QVERIFY(session.update());

    const std::uint64_t rejections = session.instrument.rejectionsSent();
    QVERIFY(rejections > 0);
    const QString fault =
        testsupport::updateFault(session.instrument, session.lastBoxText(),
                                 QStringLiteral("transfer successful, %1 retries").arg(rejections));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void FaultsTest::moreInputThanBuffers_data()
{
    addModeColumns();
    addModeRows();
}

// A SysEx message three buffers long, later a burst of more messages than buffers queued
// arriving while the window is busy, in which the instrument's reply is lost: the transfer
// waits, and goes on as soon as the instrument answers again, sending exactly what a clean run
// sends.
void FaultsTest::moreInputThanBuffers()
{
    QFETCH(bool, split);
    const auto& clean = faults::cleanRunMessages(split);
    QVERIFY(!clean.empty());

    constexpr std::uint64_t LongAt = 40;
    constexpr std::uint64_t BurstAt = 120;
    constexpr int BurstNoise = Queued + 3;
    UpdateSession session(split);
    std::vector<sim::Bytes> withheld;
    session.peer.setShaper([&withheld](std::uint64_t index, std::vector<sim::Bytes> replies) {
        if (index == LongAt)
            replies.insert(replies.begin(), otherMakerSysEx(2500));
        if (index == BurstAt)
            withheld.swap(replies);
        return replies;
    });
    QVERIFY(session.connect());
    session.window->Transfer();
    QVERIFY(testsupport::runUntil([&] { return session.peer.messagesSeen() > BurstAt; }));
    testsupport::settle(session.peer);
    QCOMPARE(fakewinmm::droppedInput(), std::uint64_t{0});
    QCOMPARE(fakewinmm::queuedInputBuffers(), Queued);
    QCOMPARE(withheld.size(), std::size_t{1});

    // Out of the event loop, so no buffer comes back before the burst is over.
    for (int i = 0; i < BurstNoise; ++i)
        fakewinmm::deliverSysEx(otherMakerSysEx(3));
    QVERIFY(!fakewinmm::deliverSysEx(withheld.front()));
    testsupport::settle(session.peer);
    QCOMPARE(fakewinmm::droppedInput(), std::uint64_t{BurstNoise + 1 - Queued});
    QCOMPARE(fakewinmm::queuedInputBuffers(), Queued);
    QVERIFY(session.window->transferRunning());
    QCOMPARE(session.peer.messagesSeen(), BurstAt + 1);

    const auto boxesBefore = session.closer.boxes.size();
    QVERIFY(fakewinmm::deliverSysEx(withheld.front()));
    QVERIFY(testsupport::runUntil([&] {
        return session.closer.boxes.size() > boxesBefore && !session.window->transferRunning();
    }));
    testsupport::settle(session.peer);
    QCOMPARE(session.lastBoxText(), QStringLiteral("transfer successful"));
    QVERIFY(fakewinmm::sentMessages() == clean);
    const QString fault = testsupport::flashFault(session.instrument);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void FaultsTest::disconnectWithRepliesQueued_data()
{
    QTest::addColumn<bool>("reconnect");
    QTest::newRow("disconnect") << false;
    QTest::newRow("disconnect and reconnect") << true;
}

// Every buffer's event still waiting in the window's queue when the ports close. Disconnect is
// open to the user in the middle of a transfer once the device's status 0 has given the
// controls back. Afterwards (and after a reconnect) the window can still run a whole update, and
// nothing is left over.
void FaultsTest::disconnectWithRepliesQueued()
{
    QFETCH(bool, reconnect);
    const sim::Bytes statusZero{0xF0, 0x00, 0x11, 0x22, 0x02, 0x00,
                                0x00, 0x00, 0x00, 0x43, 0x00, 0xF7};
    sim::SimulatedInstrument::Faults faults;
    faults.noise = sim::Noise::OtherMakerSysEx;
    {
        UpdateSession session(true, faults);
        QVERIFY(session.connect());
        QPushButton* connectButton = session.window->ConnectButton;
        session.window->Transfer();
        QVERIFY(!connectButton->isEnabled());
        QVERIFY(testsupport::runUntil([&] { return session.peer.messagesSeen() >= 200; }));
        fakewinmm::deliverSysEx(statusZero);
        QVERIFY(testsupport::runUntil([&] { return connectButton->isEnabled(); }));
        QVERIFY(session.window->transferRunning());
        // Out of the event loop: the reply in flight, and other messages until every buffer is
        // used, wait as events.
        fakewinmm::waitIdle();
        for (std::size_t length = 10; fakewinmm::queuedInputBuffers() > 0; length += 10)
            QVERIFY(fakewinmm::deliverSysEx(otherMakerSysEx(length)));

        connectButton->click();
        QCOMPARE(session.window->connectionState, ConnectionState::Idle);
        QCOMPARE(fakewinmm::openInputPorts(), 0);
        if (reconnect)
            connectButton->click();
        testsupport::settle(session.peer);
        if (!reconnect) {
            QVERIFY(faults::fakeHoldsNothing());
            connectButton->click();
        }
        QVERIFY(testsupport::runUntil(
            [&] { return session.window->connectionState == ConnectionState::Connected; }));
        // Whatever the old transfer still did on the new connection has run its course: it
        // ended or it waits for a reply that will not come. A new update starts afresh.
        testsupport::settle(session.peer);
        QVERIFY(fakewinmm::queuedInputBuffers() >= 4);

        QVERIFY(session.update());
        QVERIFY(session.lastBoxText().startsWith(QStringLiteral("transfer successful")));
        const QString fault = testsupport::flashFault(session.instrument);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
    }
    QVERIFY(faults::fakeHoldsNothing());
}

// The window goes while replies are in flight and events wait for it: the port closes with it,
// the events die undelivered and free their buffers.
void FaultsTest::windowClosedMidTransfer()
{
    {
        UpdateSession session(true);
        QVERIFY(session.connect());
        session.window->Transfer();
        QVERIFY(testsupport::runUntil([&] { return session.peer.messagesSeen() >= 300; }));
        fakewinmm::deliverSysEx(otherMakerSysEx(10));
        fakewinmm::deliverSysEx(otherMakerSysEx(20));
        // The user is asked first; the closer's escape keeps the update, so the window stays
        // until it is torn down as by a killed program.
        session.window->close();
        QCOMPARE(session.closer.boxes.size(), 1);
        QVERIFY(session.closer.boxes[0].text.contains(QLatin1String("without complete firmware")));
        session.window.reset();
        QVERIFY(faults::fakeHoldsNothing());
        testsupport::settle(session.peer);
        QCOMPARE(session.closer.boxes.size(), 1);
    }
    QVERIFY(faults::fakeHoldsNothing());
}

void FaultsTest::portVanishesMidTransfer_data()
{
    addModeColumns();
    addModeRows();
}

// The device is unplugged: from then on the platform refuses every message with
// MMSYSERR_NODRIVER and nothing more comes in. The transfer stops without a success message and
// every refused message is released at once; closing the window, the user's way out, leaves
// nothing behind.
void FaultsTest::portVanishesMidTransfer()
{
    QFETCH(bool, split);
    constexpr int Forever = 1 << 30;
    {
        UpdateSession session(split);
        QVERIFY(session.connect());
        session.window->Transfer();
        QVERIFY(testsupport::runUntil([&] { return session.peer.messagesSeen() >= 150; }));
        fakewinmm::failNext(fakewinmm::Function::OutPrepareHeader, MMSYSERR_NODRIVER, Forever);
        fakewinmm::failNext(fakewinmm::Function::OutLongMsg, MMSYSERR_NODRIVER, Forever);
        testsupport::settle(session.peer);
        QVERIFY(session.window->transferRunning());
        QVERIFY(session.closer.boxes.isEmpty());
        QCOMPARE(fakewinmm::outstandingOutput(), std::uint64_t{0});
        QCOMPARE(fakewinmm::preparedOutputHeaders(), 0);

        QVERIFY(!session.window->ConnectButton->isEnabled());
        session.window->close();
        session.window.reset();
        QVERIFY(faults::fakeHoldsNothing());
    }
    QVERIFY(faults::fakeHoldsNothing());
}

KELVANE_WINDOW_TEST_MAIN(FaultsTest)
#include "FaultsTest.moc"
