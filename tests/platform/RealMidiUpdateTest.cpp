// A whole update through real MIDI: the window on the RtMidi WinMM layer, kelvane-sim on a
// private JACK server or on the kernel's ALSA sequencer, the instrument checking every message
// with its own parser.
#include "ApplicationEnvironment.h"
#include "CommandLine.h"
#include "EventLoop.h"
#include "FirmwareTransfer.h"
#include "MainWindow.h"
#include "ModalCloser.h"
#include "RealMidiWindow.h"
#include "SimProcess.h"
#include "SimReport.h"
#include "TestMidiSystem.h"

#include "winmm/WinMM.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// Generous, for a loaded machine: these bound a hang, they measure nothing.
constexpr auto PortPatience = 60s;
constexpr auto UpdatePatience = std::chrono::minutes(15);
// Far above a JACK round trip even under the sanitizers, so no answer comes after it.
constexpr int LossTimeoutMs = 1000;

std::string ascii(const WCHAR* name)
{
    std::string text;
    for (; *name != 0; ++name)
        text.push_back(static_cast<char>(*name));
    return text;
}

bool simulatedPortsListed()
{
    bool in = false;
    bool out = false;
    MIDIINCAPSW inCaps;
    for (UINT i = 0; midiInGetDevCapsW(i, &inCaps, sizeof(inCaps)) == MMSYSERR_NOERROR; ++i)
        in = in || ascii(inCaps.szPname).rfind("Kelvane+ (simulated)", 0) == 0;
    MIDIOUTCAPSW outCaps;
    for (UINT i = 0; midiOutGetDevCapsW(i, &outCaps, sizeof(outCaps)) == MMSYSERR_NOERROR; ++i)
        out = out || ascii(outCaps.szPname).rfind("Kelvane+ (simulated)", 0) == 0;
    return in && out;
}

// The number after a label in kelvane-sim's summary ("rejections sent:     12"), or -1.
// What the updater counted on its side of the link.
struct Traffic {
    long long sent = 0;
    long long received = 0;
};

// What the MIDI system lost on its own, both ways: what one side sent and the other never got.
long long linkLosses(const Traffic& updater, const std::string& summary)
{
    return (updater.sent - testsupport::reportNumber(summary, "received in all:")) +
           (testsupport::reportNumber(summary, "sent in all:") - updater.received);
}

// Every resend answers one silence, and every silence has a cause one side of the link counted:
// a late reply (dropped when it came), a reply the instrument dropped on purpose, or a message
// the MIDI system lost either way. A loss of an identify request or reply, or one outside the
// work, costs no resend, so the losses bound the rest from above; with no loss both sides
// balance exactly. A reply the updater lost itself is a resend neither side explains.
void expectResendsExplained(const DeviceConnection::Counts& counts, long long dropped,
                            const Traffic& updater, const std::string& summary)
{
    const long long unexplained = counts.resends - counts.lateRepliesDropped - dropped;
    EXPECT_GE(unexplained, 0) << summary;
    EXPECT_LE(unexplained, linkLosses(updater, summary))
        << "updater sent " << updater.sent << ", received " << updater.received << "\n"
        << summary;
}

// kelvane-sim on a real MIDI system and the window on the RtMidi layer, connected to it.
class RealMidiUpdate : public ::testing::TestWithParam<testmidi::System>
{
protected:
    void SetUp() override
    {
        system = std::make_unique<testmidi::TestMidiSystem>(GetParam());
        if (!system->ready())
            GTEST_SKIP() << system->problem();
        output = ::testing::TempDir() + "kelvane-sim-" + system->label() + ".txt";
    }

    // Starts the instrument with these options and opens the window; true once connected.
    void startAndConnect(std::vector<std::string> simOptions, int replyTimeoutMs)
    {
        std::vector<std::string> arguments{
            KELVANE_SIM_PATH, "--midi",           testmidi::simOption(GetParam()),
            "--image",        KELVANE_IMAGE_PATH, "--exit-after-update"};
        arguments.insert(arguments.end(), simOptions.begin(), simOptions.end());
        const auto chosen = std::find(simOptions.begin(), simOptions.end(), "--version");
        version =
            chosen != simOptions.end() && chosen + 1 != simOptions.end() ? *(chosen + 1) : "2.10";
        ASSERT_TRUE(sim.start(arguments, output));
        ASSERT_TRUE(sim.waitForLine(testjack::SimReadyLine, PortPatience))
            << testjack::readFile(output);
        ASSERT_TRUE(testsupport::runUntil(simulatedPortsListed, PortPatience));

        window = std::make_unique<MainWindow>();
        CommandLine::Options options;
        QString error;
        ASSERT_TRUE(CommandLine::parse(
            {"kelvane-update", "--reply-timeout", QString::number(replyTimeoutMs)}, options, error))
            << error.toStdString();
        window->setReplyTimeout(options.replyTimeoutMs);
        window->show();
        window->initWindow();
        const int in = testmidi::findRow(window->MidiInList, "Kelvane+ (simulated)", ":out");
        const int out = testmidi::findRow(window->MidiOutList, "Kelvane+ (simulated)", ":in");
        ASSERT_GE(in, 0);
        ASSERT_GE(out, 0);
        window->MidiInList->setCurrentRow(in);
        window->MidiOutList->setCurrentRow(out);
        connect();
    }

    void connect()
    {
        ASSERT_TRUE(testmidi::connectUntilAnswered(*window, PortPatience))
            << (closer.boxes.isEmpty() ? std::string("no box")
                                       : closer.boxes.back().text.toStdString());
        // The version the instrument was started with, 2.10 unless a test chose another.
        EXPECT_EQ(window->VersionEdit->text(), QString::fromStdString(version));
        EXPECT_FALSE(window->SnEdit->text().isEmpty());
    }

    // Update pressed; the text of the message box that ends it.
    std::string update()
    {
        const auto before = closer.boxes.size();
        window->Transfer();
        if (!testsupport::runUntil([&] { return closer.boxes.size() > before; }, UpdatePatience))
            return "no message box";
        return closer.boxes.back().text.toStdString();
    }

    // Disconnects, closes the window and stops the instrument for its verdict: with
    // --exit-after-update it exits 0 only when it wrote a whole image.
    // What the updater counted on its side of the link, before the window goes.
    Traffic traffic() const
    {
        return {static_cast<long long>(window->link.messagesSent),
                static_cast<long long>(window->link.messagesReceived)};
    }

    std::string finish()
    {
        if (window->connectionState != ConnectionState::Idle)
            window->Connect();
        EXPECT_EQ(window->connectionState, ConnectionState::Idle);
        window.reset();
        const int exitCode = sim.stop();
        std::string summary = testjack::readFile(output);
        EXPECT_EQ(exitCode, 0) << summary;
        EXPECT_NE(summary.find("protocol violations: 0"), std::string::npos) << summary;
        EXPECT_NE(summary.find("flash equals image:  yes"), std::string::npos) << summary;
        return summary;
    }

    std::string updateCutBy(const std::function<void()>& cut);

    std::unique_ptr<testmidi::TestMidiSystem> system;
    std::string version;
    std::string output;
    testjack::SimProcess sim;
    std::unique_ptr<MainWindow> window;
    ModalCloser closer;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::ApplicationEnvironment("realmidi"));

// The update every system carries. The loss cases below pass on ALSA too, but in the emulated
// guest they would add minutes to every run for no path of the sequencer's own.
using RealMidiUpdateOnEverySystem = RealMidiUpdate;

TEST_P(RealMidiUpdateOnEverySystem, WindowUpdatesTheSimulatedInstrumentExactly)
{
    // Split mode, with rejections at fixed places and at random.
    startAndConnect({"--version", "2.10", "--reject", "0,1,5,700,3000", "--reject-rate", "0.002",
                     "--seed", "11"},
                    ReplyWatch::DefaultTimeoutMs);
    const std::string text = update();
    EXPECT_EQ(text.rfind("transfer successful", 0), 0u) << text;
    EXPECT_NE(text.find("retries"), std::string::npos) << text;
    // The instrument now runs the image it received, and the window says so.
    EXPECT_TRUE(
        testsupport::runUntil([&] { return window->VersionEdit->text() == "2.40"; }, PortPatience))
        << window->VersionEdit->text().toStdString();
    EXPECT_EQ(window->HintText->text().toStdString(), "The Kelvane+ now runs firmware 2.40.");
    EXPECT_TRUE(window->HintText->isVisible());
    const std::string summary = finish();
    EXPECT_NE(summary.find("firmware running:    2.40"), std::string::npos) << summary;
}

// Each lost reply costs one time-out and one resend of its block; a cut-off frame before a
// reply is no reply and hides nothing after it. The final count holds both kinds of retry.
TEST_P(RealMidiUpdate, LostRepliesAndCutOffFramesStillEndExactWithEveryRetryCounted)
{
    startAndConnect({"--version", "2.10", "--reject", "3,900", "--drop", "0,1,2,5000",
                     "--drop-rate", "0.0006", "--cut-frame-rate", "0.01", "--seed", "5"},
                    LossTimeoutMs);
    const std::string text = update();
    const DeviceConnection::Counts counts = window->connection.counts();
    const std::string summary = finish();
    const long long rejections = testsupport::reportNumber(summary, "rejections sent:");
    const long long dropped = testsupport::reportNumber(summary, "replies dropped:");
    EXPECT_GE(dropped, 8) << summary;
    EXPECT_GT(testsupport::reportNumber(summary, "cut-off frames sent"), 50) << summary;
    // Every silence was a lost reply or a late one that was dropped, whatever the wait guessed.
    EXPECT_EQ(counts.resends - counts.lateRepliesDropped, dropped) << summary;
    EXPECT_EQ(text,
              FirmwareTransfer::successText(static_cast<std::int32_t>(rejections + counts.resends))
                  .toStdString())
        << summary;
}

// An instrument that stops answering mid-transfer: the warning, the controls back, and once
// it answers again a new Connect and Update ends exact. It stays silent for more messages than
// the identify requests sent until the give-up time, and the new Connect asks until it answers.
TEST_P(RealMidiUpdate, SilentInstrumentEndsInTheWarningAndANewUpdateIsExact)
{
    constexpr int SilentFor = 30;
    startAndConnect(
        {"--version", "2.10", "--silent-after", "3000", "--silent-for", std::to_string(SilentFor)},
        LossTimeoutMs);
    const std::string warning = update();
    EXPECT_EQ(warning.rfind("The Kelvane+ stopped answering.", 0), 0u) << warning;
    EXPECT_TRUE(window->ConnectButton->isEnabled());
    EXPECT_TRUE(window->progressBar->isVisible());

    window->Connect(); // Disconnect
    connect();
    const std::string text = update();
    // The instrument loses nothing now: a wait that guessed too early on a busy machine costs a
    // resend whose first answer is dropped as late, and each resend is counted as a retry.
    const DeviceConnection::Counts counts = window->connection.counts();
    EXPECT_EQ(text, FirmwareTransfer::successText(counts.resends).toStdString());
    const Traffic updater = traffic();
    const std::string summary = finish();
    expectResendsExplained(counts, 0, updater, summary);
    EXPECT_NE(summary.find("messages ignored " + std::to_string(SilentFor)), std::string::npos)
        << summary;
}

// A busy instrument answers some messages 3.5 s late, in order, and later messages wait behind
// them: every late reply is dropped after the resynchronization, the block whose answer it
// was goes again, a rejection right after it is honoured, and the final box comes only after
// the instrument accepted the last block (kelvane-sim's verdict: flash exact, no violation).
// Single mode: every message is a block. Split mode, with 256-byte blocks in three parts and
// each late part's block started again: 0 is a block's first part, 5 a middle part, 305 a last
// part, 1000 a middle part followed by a rejection.
TEST_P(RealMidiUpdate, LateRepliesAreDroppedAndEveryBlockEndsExact)
{
    struct Case {
        const char* version;
        const char* late;
        const char* reject;
    };
    for (const Case& c : {Case{"2.09", "0,500,1500", "501"}, Case{"2.10", "0,5,305,1000", "1001"},
                          Case{"2.09", "2927", "-"}, Case{"2.10", "10543", "-"}}) {
        SCOPED_TRACE(std::string(c.version) + " late " + c.late);
        std::vector<std::string> options{"--version", c.version, "--late", c.late};
        if (std::string(c.reject) != "-")
            options.insert(options.end(), {"--reject", c.reject});
        startAndConnect(options, ReplyWatch::DefaultTimeoutMs);
        const std::string text = update();
        const DeviceConnection::Counts counts = window->connection.counts();
        const Traffic updater = traffic();
        const std::string summary = finish();
        const long long rejections = testsupport::reportNumber(summary, "rejections sent:");
        EXPECT_GE(counts.lateRepliesDropped, testsupport::reportNumber(summary, "late replies:"))
            << summary;
        // Each late answer dropped sent its block again.
        expectResendsExplained(counts, 0, updater, summary);
        EXPECT_EQ(text, FirmwareTransfer::successText(
                            static_cast<std::int32_t>(rejections + counts.resends))
                            .toStdString())
            << summary;
    }
}

// An update under way when something from outside (cut) ends it: the text of the box that
// follows. The reply wait never runs out here, so only the look for the ports can end it.
std::string RealMidiUpdate::updateCutBy(const std::function<void()>& cut)
{
    constexpr int NeverRunsOutMs = 600000;
    startAndConnect({"--version", "2.10"}, NeverRunsOutMs);
    const auto before = closer.boxes.size();
    window->Transfer();
    if (!testsupport::runUntil([&] { return window->transfer.progressCount > 100; },
                               UpdatePatience))
        return "the update did not get under way";
    cut();
    if (!testsupport::runUntil([&] { return closer.boxes.size() > before; }, 5min))
        return "no message box";
    EXPECT_EQ(window->connectionState, ConnectionState::Idle);
    EXPECT_FALSE(window->transferRunning());
    EXPECT_FALSE(window->TransferButton->isEnabled());
    return closer.boxes.back().text.toStdString();
}

// The instrument's process killed, as a pulled cable: the window stops the update and says it
// did not finish; Update waits for a new connection. The same while connected and idle.
TEST_P(RealMidiUpdate, VanishedInstrumentIsNoticedAndTheUpdateSaidUnfinished)
{
    const std::string text = updateCutBy([this] { sim.kill(); });
    EXPECT_EQ(text.rfind("The Kelvane+ was disconnected.", 0), 0u) << text;
    EXPECT_NE(text.find("did not finish"), std::string::npos) << text;
    EXPECT_TRUE(window->progressBar->isVisible());
    EXPECT_TRUE(window->progressBar->format().contains("did not finish"))
        << window->progressBar->format().toStdString();
    EXPECT_TRUE(window->MidiInList->isEnabled());
    window.reset();

    startAndConnect({"--version", "2.10"}, ReplyWatch::DefaultTimeoutMs);
    const auto idleBefore = closer.boxes.size();
    sim.kill();
    ASSERT_TRUE(testsupport::runUntil([&] { return closer.boxes.size() > idleBefore; }, 5min));
    EXPECT_TRUE(closer.boxes.back().text.startsWith("The Kelvane+ was disconnected."));
    EXPECT_EQ(window->connectionState, ConnectionState::Idle);
    EXPECT_FALSE(window->TransferButton->isEnabled());
}

// The instrument restarting on its new firmware, as a real one does: once the update has been
// checked and the version read back, its ports go for longer than the presence window and come
// back under the same names. The window takes them again, says what happens meanwhile, shows the
// version the instrument then reports, and no box comes beside the success's.
TEST_P(RealMidiUpdate, InstrumentRestartingAfterTheUpdateIsTakenAgainAndShowsItsVersion)
{
    startAndConnect({"--version", "2.10", "--restart-after-update", "5000"},
                    ReplyWatch::DefaultTimeoutMs);
    QString awayHint;
    bool back = false;
    QObject::connect(&window->connection, &DeviceConnection::portsAway, window.get(),
                     [&] { awayHint = window->HintText->text(); });
    QObject::connect(&window->connection, &DeviceConnection::portsBack, window.get(),
                     [&] { back = true; });
    const std::string text = update();
    EXPECT_EQ(text.rfind("transfer successful", 0), 0u) << text;
    ASSERT_TRUE(testsupport::runUntil(
        [&] { return back && window->connection.stage() == DeviceConnection::Stage::Ready; },
        PortPatience))
        << testjack::readFile(output);
    EXPECT_TRUE(awayHint.startsWith("The Kelvane+ is restarting")) << awayHint.toStdString();
    const std::string report = testjack::readFile(output);
    const std::string said = "ports open again; firmware ";
    const std::size_t at = report.rfind(said);
    ASSERT_NE(at, std::string::npos) << report;
    const std::size_t from = at + said.size();
    const std::string shown = report.substr(from, report.find('\n', from) - from);
    EXPECT_EQ(window->VersionEdit->text().toStdString(), shown);
    // The hint no longer waits: it says what the instrument, asked once back, now runs.
    EXPECT_FALSE(window->HintText->isHidden());
    EXPECT_EQ(window->HintText->text().toStdString(),
              "The Kelvane+ now runs firmware " + shown + ".");
    // A box for ports thought gone would come within the presence window.
    testsupport::runUntil([] { return false; },
                          std::chrono::milliseconds(DeviceConnection::PresenceMissesToGo *
                                                    DeviceConnection::PresenceIntervalMs * 2));
    EXPECT_EQ(closer.boxes.size(), 1);
    EXPECT_EQ(window->connectionState, ConnectionState::Connected);
    EXPECT_TRUE(window->TransferButton->isEnabled());
    finish();
}

// The JACK server stopping during an update, with no other MIDI system: the window says so and
// that the update did not finish; the ports of the gone server close without a crash.
TEST_P(RealMidiUpdate, ServerStoppingIsSaidAndTheUpdateSaidUnfinished)
{
    if (access("/dev/snd/seq", F_OK) == 0)
        GTEST_SKIP() << "the ALSA sequencer runs beside JACK: its stop is a disconnection then";
    const std::string text = updateCutBy([this] { system->jack()->stop(); });
    EXPECT_EQ(text.rfind("The MIDI system stopped (JACK server gone).", 0), 0u) << text;
    EXPECT_NE(text.find("did not finish"), std::string::npos) << text;
    window.reset();
}

INSTANTIATE_TEST_SUITE_P(Jack, RealMidiUpdateOnEverySystem,
                         ::testing::Values(testmidi::System::Jack));
INSTANTIATE_TEST_SUITE_P(Alsa, RealMidiUpdateOnEverySystem,
                         ::testing::Values(testmidi::System::Alsa));
INSTANTIATE_TEST_SUITE_P(Jack, RealMidiUpdate, ::testing::Values(testmidi::System::Jack));

} // namespace
