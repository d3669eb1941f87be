// Replies too many, through the window on the fake WinMM: an acceptance sent twice, a stale
// one, one from another instrument, a reply that overtakes the identify reply, a preset reply
// sent twice, an identify reply nothing asked for. Any of them shifts every later reply by a
// message; the work must end with the flash (or the backup) exact, or stop unfinished, never
// with a success over a wrong flash. The verdict is the simulated instrument's.
#include "EventLoop.h"
#include "FirmwareTransfer.h"
#include "FirmwareVersions.h"
#include "TestMain.h"
#include "UpdateChecks.h"
#include "UpdateSession.h"
#include "Wire.h"

#include <QtTest>

#include <cstring>
#include <memory>

using faults::UpdateSession;

namespace
{

constexpr int TestTimeoutMs = 3000;
const sim::Bytes IdentifyRequest = {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00,
                                    0x00, 0x00, 0x00, 0x00, 0xF7};
constexpr std::uint32_t AnotherSerial = 987654321;

std::uint64_t transferMessages(bool split)
{
    return split ? 3 * 2048 + 5 * 880 : 2048 + 880;
}

std::uint8_t kindOf(const InstrumentCable::Replies& replies)
{
    return replies.empty() || replies.back().size() <= sim::wire::CommandOffset
               ? 0
               : replies.back()[sim::wire::CommandOffset];
}

bool isAcceptance(std::uint8_t kind)
{
    return kind == sim::wire::BlockDone || kind == sim::wire::PartTaken;
}

// What the faulty instrument adds, and where.
enum class Extra {
    Twice,         // the reply again, right after it
    Stale,         // the reply again, after the next message's reply
    OtherSerial,   // the reply again, carrying another serial number
    Overtaking,    // the reply is held and comes after the next identify reply
    ExtraIdentify, // an identify reply nothing asked for, right after the reply
};

// The shaper that adds `extra` at the n-th reply of this kind (acceptances count as one kind).
InstrumentCable::Shaper surplus(Extra extra, std::uint8_t kind, std::uint64_t n)
{
    auto seen = std::make_shared<std::uint64_t>(0);
    auto kept = std::make_shared<InstrumentCable::Replies>();
    auto identity = std::make_shared<sim::Bytes>();
    return [=](std::uint64_t, InstrumentCable::Replies replies) {
        const std::uint8_t got = kindOf(replies);
        if (got == sim::wire::IdentifyReply)
            *identity = replies.back();
        InstrumentCable::Replies out = std::move(replies);
        if (!kept->empty() && (extra == Extra::Stale || got == sim::wire::IdentifyReply)) {
            out.insert(out.end(), kept->begin(), kept->end());
            kept->clear();
        }
        const bool match = isAcceptance(kind) ? isAcceptance(got) : got == kind;
        if (!match || (*seen)++ != n)
            return out;
        sim::Bytes copy = out.back();
        switch (extra) {
        case Extra::Twice:
            out.push_back(copy);
            break;
        case Extra::Stale:
            kept->push_back(copy);
            break;
        case Extra::OtherSerial:
            for (std::size_t i = 0; i < 4; ++i)
                copy[5 + i] = static_cast<std::uint8_t>((AnotherSerial >> (7 * i)) & 0x7F);
            out.push_back(copy);
            break;
        case Extra::Overtaking:
            kept->push_back(copy);
            out.pop_back();
            break;
        case Extra::ExtraIdentify:
            out.push_back(*identity);
            break;
        }
        return out;
    };
}

bool endedExactOrStopped(UpdateSession& session, QString& why)
{
    const QString box = session.lastBoxText();
    if (!box.startsWith(QStringLiteral("transfer successful"))) {
        // Stopped: it must say so, never a success.
        why = box.contains(QStringLiteral("did not finish")) ? QString()
                                                             : QStringLiteral("box: ") + box;
        return why.isEmpty();
    }
    // Until a fence finds the shift the updater sends what the shifted replies ask for, which
    // the instrument may record as out of order; only the flash decides.
    why = testsupport::flashFault(session.instrument);
    return why.isEmpty();
}

bool backupEqualsInstrument(MainWindow& window, UpdateSession& session)
{
    std::uint8_t program[PresetStore::ProgramBytes];
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int p = 0; p < PresetStore::ProgramsPerBank; ++p) {
            window.presetExchange.presetStore.toDevice(bank, p, program);
            if (std::memcmp(program, session.instrument.preset(bank, p), sizeof program) != 0)
                return false;
        }
    return true;
}

} // namespace

class LedgerTest : public QObject
{
    Q_OBJECT

private slots:
    void aSurplusReplyNeverEndsInAWrongFlash_data();
    void aSurplusReplyNeverEndsInAWrongFlash();
    void everyReplyTwiceStopsTheUpdate();
    void aBlockRejectedAgainAndAgainEndsTheUpdate();
    void theFinalFenceMayBeAnsweredByTheNewFirmware();
    void aPresetReplyTwice_data();
    void aPresetReplyTwice();
};

void LedgerTest::aSurplusReplyNeverEndsInAWrongFlash_data()
{
    QTest::addColumn<bool>("split");
    QTest::addColumn<int>("extra");
    QTest::addColumn<quint64>("at");
    // A firmware message the instrument rejects after the surplus reply; -1: none.
    QTest::addColumn<qint64>("rejected");
    for (const bool split : {false, true}) {
        const char* mode = split ? "split" : "single";
        const auto last = static_cast<qint64>(transferMessages(split)) - 1;
        const auto row = [&](const char* name, Extra extra, quint64 at, qint64 rejected) {
            QTest::addRow("%s: %s", mode, name)
                << split << static_cast<int>(extra) << at << rejected;
        };
        row("an acceptance twice early, a rejection later", Extra::Twice, 5, 40);
        // The acceptance of the last but one message answers the last, which is rejected.
        row("an acceptance twice, the last block rejected", Extra::Twice,
            static_cast<quint64>(last - 1), last);
        row("a stale acceptance after the next reply", Extra::Stale, 300, 310);
        row("an acceptance with another serial number", Extra::OtherSerial, 200, 205);
        row("a reply that overtakes the identify reply", Extra::Overtaking, 150, 170);
        row("an identify reply nothing asked for", Extra::ExtraIdentify, 90, 95);
    }
}

void LedgerTest::aSurplusReplyNeverEndsInAWrongFlash()
{
    QFETCH(bool, split);
    QFETCH(int, extra);
    QFETCH(quint64, at);
    QFETCH(qint64, rejected);
    sim::SimulatedInstrument::Faults faults;
    if (rejected >= 0)
        faults.rejectMessages = {static_cast<std::uint64_t>(rejected)};
    UpdateSession session(split, faults);
    session.peer.setShaper(surplus(static_cast<Extra>(extra), sim::wire::BlockDone, at));
    session.window->setReplyTimeout(TestTimeoutMs);
    QVERIFY(session.connect());
    QVERIFY(session.update());

    QString why;
    QVERIFY2(endedExactOrStopped(session, why), qPrintable(why));
    // One surplus reply is found and mended, not given up on.
    QVERIFY2(session.lastBoxText().startsWith(QStringLiteral("transfer successful")),
             qPrintable(session.lastBoxText()));
}

// A second sender, or an instrument that answers everything twice: no fence ever balances.
void LedgerTest::everyReplyTwiceStopsTheUpdate()
{
    UpdateSession session(false);
    session.peer.setShaper([](std::uint64_t, InstrumentCable::Replies replies) {
        if (isAcceptance(kindOf(replies)))
            replies.push_back(replies.back());
        return replies;
    });
    session.window->setReplyTimeout(TestTimeoutMs);
    QVERIFY(session.connect());
    QVERIFY(session.update());

    QVERIFY2(session.lastBoxText().startsWith(QStringLiteral("The Kelvane+ sent replies to "
                                                             "messages the updater never sent")),
             qPrintable(session.lastBoxText()));
    QVERIFY(session.lastBoxText().contains(QStringLiteral("did not finish")));
    QVERIFY(!session.window->transferRunning());
    QVERIFY(testsupport::flashFault(session.instrument).size() > 0);
}

void LedgerTest::aBlockRejectedAgainAndAgainEndsTheUpdate()
{
    sim::SimulatedInstrument::Faults faults;
    // Firmware message 100 is the block at 0x6400; it and all its resends are rejected.
    for (std::uint64_t i = 100; i < 100 + 2 * FirmwareTransfer::MaxRejectionsInARow; ++i)
        faults.rejectMessages.insert(i);
    UpdateSession session(false, faults);
    QVERIFY(session.connect());
    QVERIFY(session.update());

    QVERIFY2(session.lastBoxText().startsWith(QStringLiteral(
                 "The Kelvane+ rejected the firmware block at address 0x06400 16 times in a row.")),
             qPrintable(session.lastBoxText()));
    QCOMPARE(session.instrument.rejectionsSent(),
             static_cast<std::uint64_t>(FirmwareTransfer::MaxRejectionsInARow));
}

// An instrument that restarts on its new firmware as soon as it has the last block answers the
// fence before the final text in its new version and mode, under its own serial number.
void LedgerTest::theFinalFenceMayBeAnsweredByTheNewFirmware()
{
    UpdateSession session(false);
    sim::SimulatedInstrument::Identity updated = testsupport::modeIdentity(false);
    updated.firmwareVersion = 0x2802; // 2.40, split mode
    auto restarted = std::make_shared<sim::SimulatedInstrument>(updated);
    auto acceptances = std::make_shared<std::uint64_t>(0);
    const std::uint64_t all = transferMessages(false);
    session.peer.setShaper([=](std::uint64_t, InstrumentCable::Replies replies) {
        const std::uint8_t kind = kindOf(replies);
        if (isAcceptance(kind))
            ++*acceptances;
        else if (kind == sim::wire::IdentifyReply && *acceptances == all)
            return restarted->receive(IdentifyRequest);
        return replies;
    });
    MainWindow& window = *session.window;
    QVERIFY(session.connect());
    QVERIFY(session.update());

    const QString fault = testsupport::updateFault(session.instrument, session.lastBoxText(),
                                                   QStringLiteral("transfer successful"));
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QVERIFY(testsupport::runUntil([&] { return window.VersionEdit->text() == "2.40"; }));
}

void LedgerTest::aPresetReplyTwice_data()
{
    QTest::addColumn<bool>("store");
    QTest::addColumn<int>("extra");
    QTest::newRow("backup, a reply twice") << true << static_cast<int>(Extra::Twice);
    QTest::newRow("backup, a stale reply") << true << static_cast<int>(Extra::Stale);
    QTest::newRow("restore, a reply twice") << false << static_cast<int>(Extra::Twice);
}

// A backup is saved only when it equals the instrument; a restore leaves the instrument
// holding the reference.
void LedgerTest::aPresetReplyTwice()
{
    QFETCH(bool, store);
    QFETCH(int, extra);
    UpdateSession session(true);
    sim::Bytes& memory = session.instrument.presets();
    for (std::size_t i = 0; i < memory.size(); ++i)
        memory[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    auto reference = std::make_unique<PresetStore>();
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int p = 0; p < PresetStore::ProgramsPerBank; ++p)
            reference->fromDevice(bank, p, session.instrument.preset(bank, p));
    reference->program(4, 10)[3] ^= 0x11;
    session.peer.setShaper(surplus(static_cast<Extra>(extra), sim::wire::PresetReply, 300));
    MainWindow& window = *session.window;
    window.setReplyTimeout(TestTimeoutMs);
    QVERIFY(session.connect());
    QVERIFY(store ? window.startPresetExchange(true)
                  : window.startPresetExchange(false, reference.get()));
    QVERIFY(testsupport::runUntil([&] { return !window.presetExchangeRunning(); }));

    if (store) {
        QVERIFY(window.presetExchange.storeComplete());
        QVERIFY(backupEqualsInstrument(window, session));
    } else {
        std::uint8_t program[PresetStore::ProgramBytes];
        reference->toDevice(4, 10, program);
        QVERIFY(std::memcmp(program, session.instrument.preset(4, 10), sizeof program) == 0);
        QCOMPARE(window.presetExchange.unmatched().size(), std::size_t{0});
    }
    QVERIFY(window.connection.ledger.counts().shiftsFound >= 1);
}

KELVANE_WINDOW_TEST_MAIN(LedgerTest)
#include "LedgerTest.moc"
