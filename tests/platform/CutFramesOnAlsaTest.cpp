// Frames cut short before every reply on the kernel's ALSA sequencer (the guest of
// scripts/alsa-vm): kelvane-cut-frame-relay stands between kelvane-sim's output and
// kelvane-update's input and sends a frame without its F7 before each reply, which RtMidi's ALSA
// input joins with the reply behind it into one message. Neither a cut acceptance nor the cut
// copy of the identify reply may be taken for a reply: the version printed is the instrument's,
// every rejection costs its retry, and the instrument reports its flash equal to the image.
#include "SimReport.h"
#include "UpdaterOnAlsa.h"
#include "UpdaterOnJack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <vector>

namespace
{

using namespace std::chrono_literals;

constexpr const char* InstrumentName = "Kelvane+ (simulated)";
constexpr const char* RelayReadyLine = "kelvane-cut-frame-relay: ready on";
// A unique part of the relay's port name.
constexpr const char* RelayPort = "cut frames";

struct Case {
    const char* name;
    const char* version;
    const char* rejected;
};

void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

class CutFramesOnAlsa : public testmidi::UpdaterOnAlsa, public ::testing::WithParamInterface<Case>
{
protected:
    CutFramesOnAlsa() : UpdaterOnAlsa(KELVANE_UPDATE_PATH, "kelvane-cut-frames-alsa-") {}
};

TEST_P(CutFramesOnAlsa, UpdateEndsWithTheWholeImage)
{
    testjack::SimProcess sim;
    ASSERT_TRUE(sim.start({KELVANE_SIM_PATH, "--midi", "alsa", "--version", GetParam().version,
                           "--image", KELVANE_IMAGE_PATH, "--reject", GetParam().rejected},
                          dir + "sim.txt"));
    ASSERT_TRUE(sim.waitForLine(testjack::SimReadyLine, 60s))
        << testjack::readFile(dir + "sim.txt");
    testjack::SimProcess relay;
    ASSERT_TRUE(relay.start({KELVANE_RELAY_PATH, InstrumentName}, dir + "relay.txt"));
    ASSERT_TRUE(relay.waitForLine(RelayReadyLine, 60s)) << testjack::readFile(dir + "relay.txt");

    EXPECT_EQ(update({"--update", "--in", RelayPort, "--out", InstrumentName}), 0)
        << testjack::readFile(dir + "err.txt");
    EXPECT_EQ(relay.stop(), 0) << testjack::readFile(dir + "relay.txt");
    EXPECT_EQ(sim.stop(), 0);
    const std::string report = testjack::readFile(dir + "sim.txt");
    EXPECT_NE(report.find("flash equals image:  yes"), std::string::npos) << report;
    EXPECT_NE(report.find("protocol violations: 0\n"), std::string::npos) << report;
    EXPECT_GT(testsupport::reportNumber(testjack::readFile(dir + "relay.txt"), "cut frames sent:"),
              0);

    const std::string err = testjack::readFile(dir + "err.txt");
    EXPECT_NE(err.find(std::string(", firmware ") + GetParam().version + "\n"), std::string::npos)
        << err;
    const long long rejections = testsupport::reportNumber(report, "rejections sent:");
    EXPECT_GT(rejections, 0) << report;
    const std::string out = testjack::readFile(dir + "out.txt");
    EXPECT_EQ(out.rfind("transfer successful, " + std::to_string(rejections) + " retr", 0), 0u)
        << out;
}

INSTANTIATE_TEST_SUITE_P(Alsa, CutFramesOnAlsa,
                         ::testing::Values(Case{"single", "2.04", "5,2100,2500"},
                                           Case{"split", "2.10", "40,900"}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
