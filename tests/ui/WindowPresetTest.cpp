// The update window's preset exchange through the real port on the fake WinMM, with the
// simulated instrument as the fake's peer: traffic nobody asked for, when an exchange is refused,
// the store and verify passes with their write-backs, and a device that falls silent.
#include "EventLoop.h"
#include "FakeWinmm.h"
#include "ModalCloser.h"
#include "TestMain.h"
#include "UpdateChecks.h"
#include "WindowFixture.h"

#include <QtTest>

#include <algorithm>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

namespace
{

using Bytes = sim::Bytes;

using testsupport::firstViolation;

// Where the window stands when it is asked for an exchange it must refuse.
enum class Situation { NotConnected, VerifyWithoutReference, DuringTransfer, WhileOneRuns };

Bytes presetRequest(std::uint8_t program, std::uint8_t bank)
{
    return {0xF0, 0x00, 0x11, 0x22, 0x02, 0x00, 0x00, 0x00, 0x00, 0x01, program, bank, 0xF7};
}

// Device presets that differ from program to program and byte to byte.
void fillPresets(sim::SimulatedInstrument& instrument)
{
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int program = 0; program < PresetStore::ProgramsPerBank; ++program) {
            std::uint8_t* bytes = instrument.preset(bank, program);
            for (std::size_t i = 0; i < PresetStore::ProgramBytes; ++i)
                bytes[i] = static_cast<std::uint8_t>(
                    static_cast<std::size_t>(bank * 7 + program * 13) + i * 31);
        }
}

// A reference store holding exactly what the device holds, in the store's form.
std::unique_ptr<PresetStore> copyOfDevice(const sim::SimulatedInstrument& instrument)
{
    auto store = std::make_unique<PresetStore>();
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int program = 0; program < PresetStore::ProgramsPerBank; ++program)
            store->fromDevice(bank, program, instrument.preset(bank, program));
    return store;
}

// The device's presets in the store's form equal the reference.
bool deviceHolds(const sim::SimulatedInstrument& instrument, const PresetStore& reference)
{
    return std::memcmp(copyOfDevice(instrument)->bytes, reference.bytes, PresetStore::TotalBytes) ==
           0;
}

} // namespace

Q_DECLARE_METATYPE(Situation)

class WindowPresetTest : public WindowFixture
{
    Q_OBJECT

private slots:
    void unsolicitedPresetTrafficIgnored();
    void presetExchangeRefused_data();
    void presetExchangeRefused();
    void storePass();
    void storeDropsMalformedReply();
    void verifyPass_data();
    void verifyPass();
    void verifyBankZeroWriteBack();
    void verifyGivesUpAfterThreeWriteBacks();
    void silentDeviceEndsExchange_data();
    void silentDeviceEndsExchange();
    void presetRepliesWhileFinalBoxOpen();
};

void WindowPresetTest::unsolicitedPresetTrafficIgnored()
{
    openWindow();
    InstrumentCable peer;
    connectTo(peer);
    sim::SimulatedInstrument other;
    fillPresets(other);
    const std::vector<Bytes> presetReply = other.receive(presetRequest(3, 2));
    QCOMPARE(presetReply.size(), std::size_t{1});
    const std::uint64_t sent = peer.messagesSeen();

    for (const Bytes& message : {presetReply[0], deviceReply(0x22), presetReply[0]})
        deliver(peer, message);

    QCOMPARE(peer.messagesSeen(), sent);
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QCOMPARE(window->presetExchange.programIndex, 0);
    QVERIFY(!window->presetExchangeRunning());
    const PresetStore empty;
    QVERIFY(std::memcmp(window->presetExchange.presetStore.bytes, empty.bytes,
                        PresetStore::TotalBytes) == 0);
    QTest::qWait(1200);
    QVERIFY(window->isVisible());
    QCOMPARE(window->connectionState, ConnectionState::Connected);
}

void WindowPresetTest::presetExchangeRefused_data()
{
    QTest::addColumn<Situation>("situation");
    QTest::newRow("not connected") << Situation::NotConnected;
    QTest::newRow("verify without a reference") << Situation::VerifyWithoutReference;
    QTest::newRow("during a transfer") << Situation::DuringTransfer;
    QTest::newRow("while one runs") << Situation::WhileOneRuns;
}

void WindowPresetTest::presetExchangeRefused()
{
    QFETCH(Situation, situation);
    openWindow();
    InstrumentCable peer;
    const bool store = situation != Situation::VerifyWithoutReference;
    if (situation != Situation::NotConnected)
        connectTo(peer);
    peer.holdFrom(1);
    if (situation == Situation::DuringTransfer) {
        window->TransferButton->click();
        testsupport::settle(peer);
    }
    if (situation == Situation::WhileOneRuns) {
        QVERIFY(window->startPresetExchange(true));
        testsupport::settle(peer);
    }
    const std::uint64_t sent = peer.messagesSeen();
    const std::int32_t bank = window->presetExchange.bankIndex;
    const bool mode = window->presetExchange.storeMode;

    QVERIFY(!window->startPresetExchange(store));
    testsupport::settle(peer);
    QCOMPARE(peer.messagesSeen(), sent);
    QCOMPARE(window->presetExchange.bankIndex, bank);
    QCOMPARE(window->presetExchange.storeMode, mode);
}

void WindowPresetTest::storePass()
{
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    peer.instrument().preset(0, 0)[128] = 0xFF;
    peer.instrument().preset(1, 0)[128] = 0xFF;
    connectTo(peer);
    ModalCloser closer;

    QVERIFY(window->startPresetExchange(true));
    testsupport::settle(peer);

    const sim::SimulatedInstrument& device = peer.instrument();
    QCOMPARE(device.presetRequests(), std::uint64_t{2048});
    QCOMPARE(device.presetWrites(), std::uint64_t{0});
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        for (int program = 0; program < PresetStore::ProgramsPerBank; ++program) {
            Bytes expected(device.preset(bank, program),
                           device.preset(bank, program) + PresetStore::ProgramBytes);
            if (bank == 0)
                expected[128] = static_cast<std::uint8_t>(expected[128] + 2);
            const std::uint8_t* stored = window->presetExchange.presetStore.program(bank, program);
            QVERIFY2(std::equal(expected.begin(), expected.end(), stored),
                     qPrintable(QStringLiteral("bank %1 program %2").arg(bank).arg(program)));
        }
    QCOMPARE(int(window->presetExchange.presetStore.program(0, 0)[128]), 0x01);
    QCOMPARE(int(window->presetExchange.presetStore.program(1, 0)[128]), 0xFF);
    // The link still holds the last program exactly as received.
    QVERIFY(std::memcmp(window->link.preset, device.preset(15, 127), PresetStore::ProgramBytes) ==
            0);
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QCOMPARE(window->presetExchange.programIndex, 0);
    QVERIFY(window->progressBar->isHidden());
    QVERIFY(!window->presetExchangeRunning());
    QVERIFY(closer.boxes.isEmpty());
    QVERIFY2(device.violations().empty(), firstViolation(device));

    // The end of an exchange closes the ports, then the window.
    QTRY_COMPARE_WITH_TIMEOUT(window->connectionState, ConnectionState::Idle, 5000);
    QCOMPARE(fakewinmm::openInputPorts(), 0);
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
}

// A malformed preset reply is dropped without a new request; the exchange waits.
void WindowPresetTest::storeDropsMalformedReply()
{
    openWindow();
    InstrumentCable peer;
    sim::SimulatedInstrument::Faults faults;
    faults.presetPayloadBytes = 319;
    peer.instrument().setFaults(faults);
    connectTo(peer);
    QVERIFY(window->startPresetExchange(true));
    testsupport::settle(peer);

    QCOMPARE(peer.messagesSeen(), std::uint64_t{2});
    QVERIFY(window->presetExchangeRunning());
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QCOMPARE(window->presetExchange.programIndex, 0);
    const PresetStore empty;
    QVERIFY(std::memcmp(window->presetExchange.presetStore.bytes, empty.bytes,
                        PresetStore::TotalBytes) == 0);
}

void WindowPresetTest::verifyPass_data()
{
    // Each difference: bank, program, and how many writes the device acknowledges without
    // keeping them.
    QTest::addColumn<QVector<QVector<int>>>("differences");
    QTest::addColumn<int>("writes");
    QTest::addColumn<int>("retries");

    using D = QVector<QVector<int>>;
    QTest::newRow("all equal") << D{} << 0 << 0;
    QTest::newRow("one write-back, not counted") << D{{3, 5, 0}} << 1 << 0;
    QTest::newRow("kept only the second time") << D{{3, 5, 1}} << 2 << 1;
    QTest::newRow("several") << D{{1, 0, 0}, {3, 5, 2}, {15, 127, 1}} << 6 << 3;
}

void WindowPresetTest::verifyPass()
{
    QFETCH(QVector<QVector<int>>, differences);
    QFETCH(int, writes);
    QFETCH(int, retries);
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    auto reference = copyOfDevice(peer.instrument());
    for (const QVector<int>& d : differences) {
        reference->program(d[0], d[1])[7] ^= 0x5A;
        peer.spoilWrites(d[0], d[1], d[2]);
    }
    connectTo(peer);
    ModalCloser closer;

    QVERIFY(window->startPresetExchange(false, reference.get()));
    testsupport::settle(peer);

    QCOMPARE(peer.presetWritesSeen(), static_cast<std::uint64_t>(writes));
    QCOMPARE(window->presetExchange.presetRetries, retries);
    QVERIFY(deviceHolds(peer.instrument(), *reference));
    if (retries == 0) {
        QVERIFY(closer.boxes.isEmpty());
    } else {
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].title, QStringLiteral("Kelvane+ Preset Manager"));
        QCOMPARE(closer.boxes[0].text,
                 QStringLiteral("transfer successful, %1 retries").arg(retries));
        QCOMPARE(closer.boxes[0].icon, QMessageBox::Warning);
        QCOMPARE(closer.boxes[0].buttons, static_cast<int>(QMessageBox::Ok));
    }
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QVERIFY(window->progressBar->isHidden());
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
}

// A bank-0 write-back sends byte 128 two below the stored value, and the device that keeps it
// then matches, so the pass ends; the first program's first write-back is no retry.
void WindowPresetTest::verifyBankZeroWriteBack()
{
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    auto reference = copyOfDevice(peer.instrument());
    reference->program(0, 0)[7] ^= 0x5A;
    reference->program(0, 0)[128] = 0x01;
    connectTo(peer);
    ModalCloser closer;
    QVERIFY(window->startPresetExchange(false, reference.get()));
    testsupport::settle(peer);

    QCOMPARE(peer.presetWritesSeen(), std::uint64_t{1});
    QCOMPARE(window->presetExchange.presetRetries, 0);
    Bytes expected(reference->program(0, 0), reference->program(0, 0) + PresetStore::ProgramBytes);
    expected[128] = 0xFF;
    const std::uint8_t* written = peer.instrument().preset(0, 0);
    QVERIFY(std::equal(expected.begin(), expected.end(), written));
    QVERIFY(!window->presetExchangeRunning());
    QVERIFY(closer.boxes.isEmpty());
    QVERIFY(deviceHolds(peer.instrument(), *reference));
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
}

// A program the device never keeps is written back three times, then the pass goes on and its
// end names every program that did not take.
void WindowPresetTest::verifyGivesUpAfterThreeWriteBacks()
{
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    auto reference = copyOfDevice(peer.instrument());
    for (const auto& [bank, program] : {std::pair{0, 9}, std::pair{7, 127}}) {
        reference->program(bank, program)[200] ^= 0x81;
        peer.spoilWrites(bank, program, 1000);
    }
    reference->program(3, 5)[7] ^= 0x5A;
    connectTo(peer);
    ModalCloser closer;

    QVERIFY(window->startPresetExchange(false, reference.get()));
    testsupport::settle(peer);

    QCOMPARE(peer.presetWritesSeen(), std::uint64_t{2 * 3 + 1});
    QCOMPARE(window->presetExchange.presetRetries, 2 * 2);
    QCOMPARE(peer.instrument().presetRequests(), std::uint64_t{2048 + 2 * 3 + 1});
    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].title, QStringLiteral("Kelvane+ Preset Manager"));
    QVERIFY2(closer.boxes[0].text.startsWith(QStringLiteral(
                 "After 3 write-backs these presets still differ on the Kelvane+: bank 0 "
                 "program 9, bank 7 program 127.")),
             qPrintable(closer.boxes[0].text));
    QVERIFY(!window->presetExchangeRunning());
    QCOMPARE(window->presetExchange.unmatched().size(), std::size_t{2});
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
}

void WindowPresetTest::silentDeviceEndsExchange_data()
{
    // The message from which on the device's replies are lost, counted from 0 (the identify
    // request); the preset requests and writes the device sees in all. Lost replies are never
    // followed by a resend, since the identify request after the silence is never answered;
    // malformed replies are followed by a new request each time the identify reply comes
    // (AnyNumber: more than one).
    QTest::addColumn<bool>("store");
    QTest::addColumn<int>("silentFrom");
    QTest::addColumn<int>("malformedPayload");
    QTest::addColumn<int>("requests");
    QTest::addColumn<int>("writes");

    constexpr int Never = 1000000;
    constexpr int AnyNumber = -1;
    QTest::newRow("store, first request") << true << 1 << 0 << 1 << 0;
    QTest::newRow("store, later request") << true << 40 << 0 << 40 << 0;
    QTest::newRow("store, malformed replies") << true << Never << 319 << AnyNumber << 0;
    QTest::newRow("verify, request") << false << 1 << 0 << 1 << 0;
    QTest::newRow("verify, write-back") << false << 2 << 0 << 1 << 1;
    QTest::newRow("verify, malformed replies") << false << Never << 100 << AnyNumber << 0;
}

// After a silence only the identify request goes until it is answered; when nothing has been
// taken as an answer for the give-up time the exchange ends with a warning and the window
// closes as at every end.
void WindowPresetTest::silentDeviceEndsExchange()
{
    QFETCH(bool, store);
    QFETCH(int, silentFrom);
    QFETCH(int, malformedPayload);
    QFETCH(int, requests);
    QFETCH(int, writes);
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    sim::SimulatedInstrument::Faults faults;
    faults.presetPayloadBytes = malformedPayload;
    peer.instrument().setFaults(faults);
    auto reference = copyOfDevice(peer.instrument());
    reference->program(0, 0)[7] ^= 0x5A;
    connectTo(peer);
    peer.holdFrom(static_cast<std::uint64_t>(silentFrom));
    window->setReplyTimeout(20);
    ModalCloser closer;

    QVERIFY(window->startPresetExchange(store, reference.get()));
    QTRY_COMPARE_WITH_TIMEOUT(closer.boxes.size(), 1, 10000);

    QCOMPARE(closer.boxes[0].title, QStringLiteral("Kelvane+ Preset Manager"));
    QVERIFY2(closer.boxes[0].text.startsWith(QStringLiteral("The Kelvane+ stopped answering.")),
             qPrintable(closer.boxes[0].text));
    QVERIFY(!window->presetExchangeRunning());
    fakewinmm::waitIdle();
    const std::uint64_t identifies = peer.inspect([](auto& i) { return i.identifyRequests(); });
    const std::uint64_t seen = peer.inspect([](auto& i) { return i.presetRequests(); });
    QVERIFY(identifies >= 2);
    if (requests == -1)
        QVERIFY(seen > 1);
    else
        QCOMPARE(seen, static_cast<std::uint64_t>(requests));
    QCOMPARE(peer.presetWritesSeen(), static_cast<std::uint64_t>(writes));
    QCOMPARE(peer.messagesSeen(), identifies + seen + static_cast<std::uint64_t>(writes));
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
    QTRY_VERIFY_WITH_TIMEOUT(!window->isVisible(), 5000);
    peer.dropHeld();
}

// While the final box of a verify pass is open the exchange is over: preset replies then
// address nothing and send nothing.
void WindowPresetTest::presetRepliesWhileFinalBoxOpen()
{
    openWindow();
    InstrumentCable peer;
    fillPresets(peer.instrument());
    auto reference = copyOfDevice(peer.instrument());
    reference->program(3, 5)[7] ^= 0x5A;
    peer.spoilWrites(3, 5, 1);
    connectTo(peer);

    sim::SimulatedInstrument other;
    const Bytes strayPreset = other.receive(presetRequest(127, 15)).at(0);
    std::uint64_t sentBefore = 0, sentAfter = 0;
    int bankWhileOpen = -1;
    bool storeUnchanged = false;
    ModalCloser closer([&] {
        bankWhileOpen = window->presetExchange.bankIndex;
        fakewinmm::waitIdle();
        sentBefore = peer.messagesSeen();
        for (const Bytes& message : {strayPreset, deviceReply(0x22), strayPreset}) {
            fakewinmm::deliverSysEx(message);
            QCoreApplication::sendPostedEvents();
        }
        fakewinmm::waitIdle();
        QCoreApplication::sendPostedEvents();
        fakewinmm::waitIdle();
        sentAfter = peer.messagesSeen();
        storeUnchanged = std::memcmp(window->presetExchange.presetStore.bytes, reference->bytes,
                                     PresetStore::TotalBytes) == 0;
    });

    QVERIFY(window->startPresetExchange(false, reference.get()));
    testsupport::settle(peer);

    QCOMPARE(closer.boxes.size(), 1);
    QCOMPARE(closer.boxes[0].text, QStringLiteral("transfer successful, 1 retries"));
    QCOMPARE(bankWhileOpen, 16);
    QCOMPARE(sentAfter, sentBefore);
    QVERIFY(storeUnchanged);
    QCOMPARE(window->presetExchange.bankIndex, 0);
    QVERIFY(!window->presetExchangeRunning());
    QVERIFY2(peer.instrument().violations().empty(), firstViolation(peer.instrument()));
}

KELVANE_WINDOW_TEST_MAIN(WindowPresetTest)
#include "WindowPresetTest.moc"
