// A whole update through real MIDI against an instrument whose line is busy: before every reply
// comes another maker's long SysEx and a short message, all at once, as JACK, ALSA and USB deliver
// them. What finds no buffer must wait for the next, so the update ends exact and no block goes
// twice.
#include "AlsaRawPeer.h"
#include "ApplicationEnvironment.h"
#include "EventLoop.h"
#include "MainWindow.h"
#include "MidiPort.h"
#include "ModalCloser.h"
#include "QuietLink.h"
#include "RealMidiWindow.h"
#include "SimulatedInstrument.h"
#include "TestMidiSystem.h"
#include "UpdateChecks.h"

#include <QApplication>

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

// Generous, for a loaded machine and the emulated guest: they bound a hang, they measure nothing.
constexpr auto PortPatience = 60s;
constexpr auto UpdatePatience = std::chrono::minutes(14);
constexpr char PeerName[] = "Busy Kelvane";
// What a cable's driver hands the sequencer at a time.
constexpr std::size_t AlsaPiece = 256;

// Another maker's SysEx with 3 KiB of data, as a sound module's dump comes. A burst past all
// the queued buffers is not tried here: the sequencer's own input pool overruns first (seen in
// the guest), a loss of the sequencer's, not the port's; the fake WinMM's tests take that end.
Bytes foreignSysEx()
{
    Bytes bytes(3 * std::size_t{MidiPort::InputBufferSize} + 2);
    bytes.front() = 0xF0;
    bytes[1] = 0x43;
    for (std::size_t i = 2; i + 1 < bytes.size(); ++i)
        bytes[i] = static_cast<std::uint8_t>(i & 0x7F);
    bytes.back() = 0xF7;
    return bytes;
}

const Bytes NoteOn{0x90, 0x3C, 0x64};

// The simulated instrument in this process: it hears the window through an RtMidi port and
// answers on its own thread of the system (JACK's process thread, RtMidi's ALSA reader). On JACK
// its messages go out whole through RtMidi; on ALSA through a sequencer client of exact events,
// SysEx in a cable driver's pieces.
class BusyInstrument
{
public:
    BusyInstrument(testmidi::System system) : system_(system) {}
    ~BusyInstrument() { close(); }
    BusyInstrument(const BusyInstrument&) = delete;
    BusyInstrument& operator=(const BusyInstrument&) = delete;

    bool open()
    {
        const RtMidi::Api api =
            system_ == testmidi::System::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA;
        if (system_ == testmidi::System::Alsa) {
            if (!raw_.open(PeerName))
                return false;
        } else {
            out_ = std::make_unique<RtMidiOut>(api, PeerName);
            out_->openVirtualPort("out");
        }
        in_ = std::make_unique<RtMidiIn>(api, PeerName);
        in_->ignoreTypes(false, false, false);
        in_->setCallback(&BusyInstrument::onMessage, this);
        in_->openVirtualPort("in");
        return true;
    }

    // As the RtMidiWinMM test's peer: the input first, since it sends; JACK's output closed a few
    // periods before it goes.
    void close()
    {
        in_.reset();
        if (out_) {
            out_->closePort();
            std::this_thread::sleep_for(50ms);
        }
        out_.reset();
    }

    // The window's row of the port the instrument sends on.
    const char* sendingSuffix() const
    {
        return system_ == testmidi::System::Jack ? ":out" : ":raw";
    }

    template <typename F> auto inspect(F f)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return f(instrument_);
    }

private:
    static void onMessage(double, std::vector<unsigned char>* message, void* self)
    {
        auto* peer = static_cast<BusyInstrument*>(self);
        std::lock_guard<std::mutex> lock(peer->mutex_);
        for (const Bytes& reply : peer->instrument_.receive(message->data(), message->size())) {
            peer->send(peer->foreign_);
            peer->send(NoteOn);
            peer->send(reply);
        }
    }

    void send(const Bytes& bytes)
    {
        if (out_ != nullptr) {
            out_->sendMessage(bytes.data(), bytes.size());
            return;
        }
        for (std::size_t at = 0; at < bytes.size(); at += AlsaPiece) {
            const auto end =
                bytes.begin() + static_cast<long>(std::min(at + AlsaPiece, bytes.size()));
            raw_.send(Bytes(bytes.begin() + static_cast<long>(at), end));
        }
    }

    const testmidi::System system_;
    const Bytes foreign_ = foreignSysEx();
    std::mutex mutex_;
    sim::SimulatedInstrument instrument_;
    std::unique_ptr<RtMidiIn> in_;
    std::unique_ptr<RtMidiOut> out_;
    testmidi::AlsaRawPeer raw_;
};

class BurstUpdate : public ::testing::TestWithParam<testmidi::System>
{
protected:
    void SetUp() override
    {
        system = std::make_unique<testmidi::TestMidiSystem>(GetParam());
        if (!system->ready())
            GTEST_SKIP() << system->problem();
        instrument = std::make_unique<BusyInstrument>(GetParam());
        ASSERT_TRUE(instrument->open());
    }

    void TearDown() override
    {
        window.reset();
        instrument.reset();
        system.reset();
    }

    // The window lists the ports once the system shows them; Connect until the instrument answers,
    // as a user would while the system wires the ports.
    void connect()
    {
        window = std::make_unique<MainWindow>();
        // Nothing is lost here, so the wait must never run out, even under the sanitizers: a
        // resend would be a guess of the wait, not a lost reply.
        window->setReplyTimeout(testsupport::QuietLinkTimeoutMs);
        window->show();
        window->initWindow();
        int in = -1;
        int out = -1;
        ASSERT_TRUE(testsupport::runUntil(
            [&] {
                in = testmidi::findRow(window->MidiInList, PeerName, instrument->sendingSuffix());
                out = testmidi::findRow(window->MidiOutList, PeerName, ":in");
                return in >= 0 && out >= 0;
            },
            PortPatience));
        window->MidiInList->setCurrentRow(in);
        window->MidiOutList->setCurrentRow(out);
        ASSERT_TRUE(testmidi::connectUntilAnswered(*window, PortPatience));
        EXPECT_EQ(window->VersionEdit->text(), QString("2.10"));
    }

    std::unique_ptr<testmidi::TestMidiSystem> system;
    std::unique_ptr<BusyInstrument> instrument;
    std::unique_ptr<MainWindow> window;
    ModalCloser closer;
};

[[maybe_unused]] ::testing::Environment* const environment =
    ::testing::AddGlobalTestEnvironment(new testsupport::ApplicationEnvironment("burst"));

TEST_P(BurstUpdate, ABurstBeforeEveryReplyCostsNoReplyAndTheUpdateEndsExact)
{
    connect();
    if (HasFatalFailure())
        return;
    window->Transfer();
    ASSERT_TRUE(testsupport::runUntil([&] { return !closer.boxes.isEmpty(); }, UpdatePatience));
    const QString text = closer.boxes.back().text;
    window->Connect(); // Disconnect
    instrument->inspect([&](sim::SimulatedInstrument& kelvane) {
        EXPECT_EQ(testsupport::updateFault(kelvane, text, "transfer successful").toStdString(), "");
        EXPECT_EQ(kelvane.blocksResent(), 0u);
        EXPECT_EQ(kelvane.rejectionsSent(), 0u);
    });
}

INSTANTIATE_TEST_SUITE_P(Jack, BurstUpdate, ::testing::Values(testmidi::System::Jack));
INSTANTIATE_TEST_SUITE_P(Alsa, BurstUpdate, ::testing::Values(testmidi::System::Alsa));

} // namespace
