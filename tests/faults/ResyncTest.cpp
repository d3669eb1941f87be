// Replies that come late, or not at all, through the window on the fake WinMM: after every
// silence the identify request goes first, every reply that comes before its answer is dropped
// as late, and only then is what was outstanding sent again. Nothing is ever taken for the
// answer to another message, so the flash ends exact and the retries are the rejections and the
// resends. A late reply here is one the instrument sends after the updater's next message: in
// order, together with its answer, as a busy instrument would.
#include "FirmwareTransfer.h"
#include "FirmwareVersions.h"
#include "TestMain.h"
#include "UpdateChecks.h"
#include "UpdateSession.h"
#include "Wire.h"

#include <QtTest>

#include <cstring>
#include <memory>
#include <set>

using faults::UpdateSession;

namespace
{

// Lost replies wait only the floor, a hundredth of this.
constexpr int TestTimeoutMs = 3000;
// The identify request as the updater sends it, for a second instrument to answer.
const sim::Bytes IdentifyRequest = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0xF7};

std::uint64_t transferMessages(bool split)
{
    return split ? 3 * 2048 + 5 * 880 : 2048 + 880;
}

using Indices = QList<quint64>;

// Replies to the cable's messages `late` come with the replies to the message after them;
// those to `lost` never come. Indices count every message the cable carries, from 0 (the
// identify request of Connect).
InstrumentCable::Shaper lateAndLost(const Indices& late, const Indices& lost)
{
    auto kept = std::make_shared<InstrumentCable::Replies>();
    const std::set<quint64> lateSet(late.begin(), late.end());
    const std::set<quint64> lostSet(lost.begin(), lost.end());
    return [=](std::uint64_t index, InstrumentCable::Replies replies) {
        InstrumentCable::Replies out;
        out.swap(*kept);
        if (lateSet.count(index) != 0)
            kept->swap(replies);
        else if (lostSet.count(index) == 0)
            out.insert(out.end(), replies.begin(), replies.end());
        return out;
    };
}

void shortenReplyTimeout(MainWindow& window)
{
    window.setReplyTimeout(TestTimeoutMs);
}

} // namespace

class ResyncTest : public QObject
{
    Q_OBJECT

private slots:
    void lateAndLostRepliesEndExact_data();
    void lateAndLostRepliesEndExact();
    void anIdentifyReplyDuringTheUpdate_data();
    void anIdentifyReplyDuringTheUpdate();
    void versionIsReadBackAfterTheUpdate();
    void backupWithALateReplyEqualsTheInstrument();
    void restoreWithALateReplyWritesOnlyWhatDiffers();
};

void ResyncTest::lateAndLostRepliesEndExact_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<Indices>("late");
    // Lost replies; those to identify requests are not resent, only asked again.
    QTest::addColumn<Indices>("lost");
    QTest::addColumn<int>("lostIdentifies");
    QTest::addColumn<QList<quint64>>("rejected");
    for (const bool split : {false, true}) {
        const quint64 last = transferMessages(split);
        const char* mode = split ? "split" : "single";
        // Cable message i >= 1 is firmware message i - 1 until the first resynchronization.
        QTest::addRow("%s: late at the first message", mode)
            << split << Indices{1} << Indices{} << 0 << QList<quint64>{};
        QTest::addRow("%s: late in the middle of a block", mode)
            << split << Indices{2} << Indices{} << 0 << QList<quint64>{};
        QTest::addRow("%s: late at a block's last part", mode)
            << split << Indices{3} << Indices{} << 0 << QList<quint64>{};
        // Firmware message 100 is the resend that follows the resynchronization.
        QTest::addRow("%s: late right before a rejection", mode)
            << split << Indices{100} << Indices{} << 0 << QList<quint64>{100};
        QTest::addRow("%s: a rejection that arrives late", mode)
            << split << Indices{100} << Indices{} << 0 << QList<quint64>{99};
        QTest::addRow("%s: late at the very last message", mode)
            << split << Indices{last} << Indices{} << 0 << QList<quint64>{};
        // Message 51 is the identify request after the silence.
        QTest::addRow("%s: lost, and the identify reply lost too", mode)
            << split << Indices{} << Indices{50, 51} << 1 << QList<quint64>{};
        // Message 52 is the resend after the identify reply.
        QTest::addRow("%s: two late replies in a row", mode)
            << split << Indices{50, 52} << Indices{} << 0 << QList<quint64>{};
    }
}

void ResyncTest::lateAndLostRepliesEndExact()
{
    QFETCH(bool, split);
    QFETCH(Indices, late);
    QFETCH(Indices, lost);
    QFETCH(int, lostIdentifies);
    QFETCH(QList<quint64>, rejected);
    sim::SimulatedInstrument::Faults faults;
    faults.rejectMessages = {rejected.begin(), rejected.end()};
    UpdateSession session(split, faults);
    session.peer.setShaper(lateAndLost(late, lost));
    MainWindow& window = *session.window;
    shortenReplyTimeout(window);
    QVERIFY(session.connect());
    QVERIFY(session.update());

    const DeviceConnection::Counts& counts = window.connection.counts();
    // Every silence was a lost reply or a late one, whatever the wait guessed.
    QVERIFY(counts.lateRepliesDropped >= late.size());
    QCOMPARE(counts.resends - counts.lateRepliesDropped,
             static_cast<int>(lost.size()) - lostIdentifies);
    const auto retries =
        static_cast<std::int32_t>(session.instrument.rejectionsSent()) + counts.resends;
    QCOMPARE(window.link.retryCount, retries);
    // The flash holds the rejected block too, and the box came only after the last acceptance.
    const QString fault = testsupport::updateFault(session.instrument, session.lastBoxText(),
                                                   FirmwareTransfer::successText(retries));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

void ResyncTest::anIdentifyReplyDuringTheUpdate_data()
{
    QTest::addColumn<quint32>("serial");
    QTest::addColumn<quint16>("version");
    QTest::addColumn<bool>("stops");
    const sim::SimulatedInstrument::Identity same = testsupport::modeIdentity(true);
    QTest::newRow("another serial number") << 987654321u << same.firmwareVersion << true;
    QTest::newRow("another mode") << same.serial << testsupport::SingleModeVersion << true;
    // 2.11: the same instrument and mode; nothing shown or used changes.
    QTest::newRow("another version, same mode") << same.serial << quint16(0x0B02) << false;
}

// The reply to firmware message 300 is lost; the identify request after it is answered by
// the instrument given.
void ResyncTest::anIdentifyReplyDuringTheUpdate()
{
    QFETCH(quint32, serial);
    QFETCH(quint16, version);
    QFETCH(bool, stops);
    UpdateSession session(true);
    sim::SimulatedInstrument::Identity identity;
    identity.serial = serial;
    identity.firmwareVersion = version;
    auto other = std::make_shared<sim::SimulatedInstrument>(identity);
    session.peer.setShaper([other](std::uint64_t index, InstrumentCable::Replies replies) {
        if (index == 301)
            return InstrumentCable::Replies{};
        if (index == 302)
            return other->receive(IdentifyRequest);
        return replies;
    });
    // The lost reply waits the floor of the long wait: nothing before it can time out early
    // and move the messages counted below.
    MainWindow& window = *session.window;
    QVERIFY(session.connect());
    const QString shownSerial = window.SnEdit->text();
    const QString shownVersion = window.VersionEdit->text();
    QVERIFY(session.update());

    QCOMPARE(window.SnEdit->text(), shownSerial);
    QCOMPARE(window.VersionEdit->text(), shownVersion);
    QVERIFY(window.link.splitMode);
    if (!stops) {
        const QString fault = testsupport::updateFault(session.instrument, session.lastBoxText(),
                                                       FirmwareTransfer::successText(1));
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        return;
    }
    QVERIFY2(session.lastBoxText().startsWith(QStringLiteral("Another instrument answered")),
             qPrintable(session.lastBoxText()));
    // Nothing more went to either instrument, and Update waits for a new connection.
    QCOMPARE(session.peer.messagesSeen(), std::uint64_t{303});
    QVERIFY(!window.TransferButton->isEnabled());
    QVERIFY(window.ConnectButton->isEnabled());
}

// After "transfer successful" the window asks the instrument again and shows what it now runs.
void ResyncTest::versionIsReadBackAfterTheUpdate()
{
    UpdateSession session(true);
    sim::SimulatedInstrument::Identity updated = testsupport::modeIdentity(true);
    updated.firmwareVersion = 0x0402; // 2.04
    auto restarted = std::make_shared<sim::SimulatedInstrument>(updated);
    // After the last acceptance the fence before the final text is answered as before; the
    // request after that reads the version back.
    auto acceptances = std::make_shared<std::uint64_t>(0);
    auto identifiesAfter = std::make_shared<int>(0);
    const std::uint64_t all = transferMessages(true);
    session.peer.setShaper([=](std::uint64_t, InstrumentCable::Replies replies) {
        const std::uint8_t kind = replies.back()[sim::wire::CommandOffset];
        if (kind == sim::wire::BlockDone || kind == sim::wire::PartTaken)
            ++*acceptances;
        else if (kind == sim::wire::IdentifyReply && *acceptances == all && ++*identifiesAfter == 2)
            return restarted->receive(IdentifyRequest);
        return replies;
    });
    MainWindow& window = *session.window;
    QVERIFY(session.connect());
    QCOMPARE(window.VersionEdit->text(), QStringLiteral("2.10"));
    const QString serial = window.SnEdit->text();
    QCOMPARE(window.TransferButton->toolTip(),
             QStringLiteral("Puts firmware 2.40 on the Kelvane+"));
    QVERIFY(session.update());
    QVERIFY(testsupport::runUntil([&] { return window.VersionEdit->text() == "2.04"; }));
    QCOMPARE(window.SnEdit->text(), serial);
    // The instrument now runs single-mode firmware, and the next update is sent so.
    QVERIFY(!window.link.splitMode);
    QVERIFY(window.TransferButton->isEnabled());
}

// A late preset reply is dropped, not stored under the next program's number.
void ResyncTest::backupWithALateReplyEqualsTheInstrument()
{
    UpdateSession session(true);
    sim::Bytes& memory = session.instrument.presets();
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    session.peer.setShaper(lateAndLost({40, 1000}, {2047}));
    MainWindow& window = *session.window;
    shortenReplyTimeout(window);
    QVERIFY(session.connect());
    QVERIFY(window.startPresetExchange(true));
    QVERIFY(testsupport::runUntil([&] { return !window.presetExchangeRunning(); }));

    QVERIFY(window.presetExchange.storeComplete());
    std::uint8_t program[PresetStore::ProgramBytes];
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int p = 0; p < PresetStore::ProgramsPerBank; ++p) {
            window.presetExchange.presetStore.toDevice(bank, p, program);
            QVERIFY2(std::memcmp(program, session.instrument.preset(bank, p), sizeof program) == 0,
                     qPrintable(QStringLiteral("bank %1 program %2").arg(bank).arg(p)));
        }
    QVERIFY(window.connection.counts().lateRepliesDropped >= 2);
}

// Late replies to a request and to a write-back: the pass ends with the instrument holding the
// reference, and only the programs that differed were written.
void ResyncTest::restoreWithALateReplyWritesOnlyWhatDiffers()
{
    UpdateSession session(true);
    auto reference = std::make_unique<PresetStore>();
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int p = 0; p < PresetStore::ProgramsPerBank; ++p)
            reference->fromDevice(bank, p, session.instrument.preset(bank, p));
    const std::set<int> differing = {3 * 128 + 5, 3 * 128 + 6, 9 * 128};
    for (int position : differing)
        reference->program(position / 128, position % 128)[7] ^= 0x5A;
    // Message 10 asks for program 9 and comes late, and so does the first write-back (bank 3,
    // program 5): its acknowledgement is the first one.
    auto late = std::make_shared<InstrumentCable::Replies>();
    auto writeLate = std::make_shared<bool>(true);
    session.peer.setShaper([=](std::uint64_t index, InstrumentCable::Replies replies) {
        InstrumentCable::Replies out;
        out.swap(*late);
        const bool ack = replies.back()[sim::wire::CommandOffset] == sim::wire::PresetAck;
        if (index == 10 || (ack && *writeLate)) {
            *writeLate = *writeLate && !ack;
            late->swap(replies);
        } else {
            out.insert(out.end(), replies.begin(), replies.end());
        }
        return out;
    });
    MainWindow& window = *session.window;
    shortenReplyTimeout(window);
    QVERIFY(session.connect());
    QVERIFY(window.startPresetExchange(false, reference.get()));
    QVERIFY(testsupport::runUntil([&] { return !window.presetExchangeRunning(); }));

    std::uint8_t program[PresetStore::ProgramBytes];
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int p = 0; p < PresetStore::ProgramsPerBank; ++p) {
            reference->toDevice(bank, p, program);
            QVERIFY2(std::memcmp(program, session.instrument.preset(bank, p), sizeof program) == 0,
                     qPrintable(QStringLiteral("bank %1 program %2").arg(bank).arg(p)));
        }
    // The late write-back's acknowledgement is dropped and that write goes once more; a wait
    // that guessed too early on a busy machine could add one more for each reply it dropped.
    const int dropped = window.connection.counts().lateRepliesDropped;
    QVERIFY(dropped >= 2);
    const auto writes = static_cast<int>(session.peer.presetWritesSeen());
    QVERIFY2(writes >= static_cast<int>(differing.size()) + 1 &&
                 writes <= static_cast<int>(differing.size()) + dropped - 1,
             qPrintable(QString::number(writes)));
    QCOMPARE(window.presetExchange.unmatched().size(), std::size_t{0});
}

KELVANE_WINDOW_TEST_MAIN(ResyncTest)
#include "ResyncTest.moc"
