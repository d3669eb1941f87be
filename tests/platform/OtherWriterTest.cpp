// Another program sending to the instrument beside the updater: kelvane-update and kelvane-sim
// as processes of their own on a private JACK server or on the kernel's ALSA sequencer, and a
// client of the test connected to the instrument's input that sends firmware blocks of its own.
// Judged by the instrument's report: the updater must never have put a whole image on it while
// saying nothing of success.
#include "Requests.h"
#include "SimProcess.h"
#include "TestImage.h"
#include "TestMidiSystem.h"

#include <rtmidi/RtMidi.h>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

using namespace std::chrono_literals;

// Generous, for a loaded machine: these bound a hang, they measure nothing.
constexpr auto Patience = std::chrono::minutes(5);
constexpr auto StartPatience = 60s;
constexpr const char* Intruder = "Intruder";
constexpr const char* IntruderPort = "firmware";
// The blocks of the image's first part, which the instrument accepts as it would ours.
constexpr std::size_t BlockBytes = 256;
constexpr const char* WholeBlockVersion = "2.09";
// Below it every block has that size.
constexpr std::uint32_t HalfImage = 0x80000;

class OtherWriter : public ::testing::TestWithParam<testmidi::System>
{
protected:
    void SetUp() override
    {
        system = std::make_unique<testmidi::TestMidiSystem>(GetParam());
        if (!system->ready())
            GTEST_SKIP() << system->problem();
        dir = ::testing::TempDir() + "kelvane-otherwriter-" + system->label() + "-";
        setenv("XDG_STATE_HOME", (dir + "state").c_str(), 1);
        // Port locks of this run's own: the lists name the instrument alike on every server.
        const std::string runtime = dir + "runtime";
        mkdir(runtime.c_str(), 0700);
        ASSERT_EQ(chmod(runtime.c_str(), 0700), 0) << runtime;
        setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
        ASSERT_TRUE(sim.start({KELVANE_SIM_PATH, "--midi", testmidi::simOption(GetParam()),
                               "--image", KELVANE_IMAGE_PATH, "--version", WholeBlockVersion},
                              dir + "sim.txt"));
        ASSERT_TRUE(sim.waitForLine(testjack::SimReadyLine, Patience)) << report();
        image = testjack::readFile(KELVANE_IMAGE_PATH);
        ASSERT_GE(image.size(), testimage::SkippedBytes + testimage::SentBytes);
        writer = std::make_unique<RtMidiOut>(
            GetParam() == testmidi::System::Jack ? RtMidi::UNIX_JACK : RtMidi::LINUX_ALSA,
            Intruder);
        ASSERT_TRUE(waitForInstrumentInput());
    }

    void TearDown() override
    {
        if (writer && writer->isPortOpen())
            writer->closePort();
        // On JACK a process cycle may still read the port being closed.
        std::this_thread::sleep_for(50ms);
        writer.reset();
        sim.kill();
    }

    bool waitForInstrumentInput()
    {
        const auto until = std::chrono::steady_clock::now() + Patience;
        while (std::chrono::steady_clock::now() < until) {
            for (unsigned i = 0; i < writer->getPortCount(); ++i) {
                const std::string name = writer->getPortName(i);
                if (name.rfind("Kelvane+ (simulated)", 0) == 0 &&
                    name.find(":in") != std::string::npos) {
                    instrumentInput = i;
                    return true;
                }
            }
            std::this_thread::sleep_for(100ms);
        }
        return false;
    }

    void connectIntruder() { writer->openPort(instrumentInput, IntruderPort); }

    // The image's own bytes, as a second updater would send them: the flash can then differ
    // from the image only where the updater left it unfinished.
    void sendBlock(std::uint32_t address)
    {
        const auto from = image.begin() + testimage::SkippedBytes + address;
        const simtest::Bytes block =
            simtest::wholeBlock(address, simtest::Bytes(from, from + BlockBytes));
        writer->sendMessage(block.data(), block.size());
    }

    std::string report() const { return testjack::readFile(dir + "sim.txt"); }
    std::string errors() const { return testjack::readFile(dir + "err.txt"); }
    std::string output() const { return testjack::readFile(dir + "out.txt"); }

    std::unique_ptr<testmidi::TestMidiSystem> system;
    std::string dir;
    testjack::SimProcess sim;
    std::string image;
    std::unique_ptr<RtMidiOut> writer;
    unsigned instrumentInput = 0;
};

const std::string Named = std::string("Another program (") + Intruder + ':' + IntruderPort + ")";

TEST_P(OtherWriter, ConnectedBeforeConnectRefusesItAndNothingIsSent)
{
    connectIntruder();
    const int exitCode = testjack::runToEnd({KELVANE_UPDATE_PATH, "--update"}, dir + "out.txt",
                                            dir + "err.txt", Patience);
    EXPECT_EQ(exitCode, 1) << errors();
    EXPECT_NE(errors().find(Named + " is connected to the Kelvane+'s MIDI input"),
              std::string::npos)
        << errors();
    EXPECT_EQ(output(), "");
    sim.stop();
    EXPECT_NE(report().find("messages received:   0 "), std::string::npos) << report();
}

TEST_P(OtherWriter, ConnectingDuringTheUpdateStopsItUnfinished)
{
    testjack::SimProcess updater;
    ASSERT_TRUE(updater.start({KELVANE_UPDATE_PATH, "--update"}, dir + "out.txt", dir + "err.txt"));
    const auto until = std::chrono::steady_clock::now() + StartPatience;
    while (errors().find("Updating the firmware: ") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(100ms);
    ASSERT_NE(errors().find("Updating the firmware: "), std::string::npos) << errors();

    // It keeps sending as a second updater would, until the first has ended.
    connectIntruder();
    std::atomic<bool> ended{false};
    std::thread sender([&] {
        for (std::uint32_t address = 0; !ended; address = (address + BlockBytes) % HalfImage) {
            sendBlock(address);
            std::this_thread::sleep_for(20ms);
        }
    });
    const int exitCode = updater.wait(Patience);
    ended = true;
    sender.join();

    EXPECT_EQ(exitCode, 1) << errors();
    // Whichever notices first: the look at the port's writers, or the books that the
    // instrument's answers to the intruder no longer balance.
    const bool named = errors().find(Named + " was connected to the Kelvane+'s MIDI input while "
                                             "the work ran") != std::string::npos;
    const bool unbalanced =
        errors().find("sent replies to messages the updater never sent") != std::string::npos;
    EXPECT_TRUE(named || unbalanced) << errors();
    EXPECT_NE(errors().find("The update did not finish"), std::string::npos) << errors();
    EXPECT_EQ(output(), "");
    sim.stop();
    EXPECT_NE(report().find("flash equals image:  no"), std::string::npos) << report();
}

std::string nameOf(const ::testing::TestParamInfo<testmidi::System>& info)
{
    return testmidi::systemName(info.param);
}

INSTANTIATE_TEST_SUITE_P(Jack, OtherWriter, ::testing::Values(testmidi::System::Jack), nameOf);
INSTANTIATE_TEST_SUITE_P(Alsa, OtherWriter, ::testing::Values(testmidi::System::Alsa), nameOf);

} // namespace
