// Replies too many through the real stack: kelvane-update as a user runs it, kelvane-sim on a
// private JACK server sending a reply twice, a stale acceptance, one with another serial number,
// a reply that overtakes the identify reply, an identify reply nobody asked for. The updater
// must end with the instrument's flash (or the backup) exact, as the instrument itself reports
// it. And one instrument's name on two JACK servers is two instruments.
#include "UpdaterOnJack.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace
{

using namespace std::chrono_literals;
using testjack::Outcome;

constexpr std::uint64_t SingleMessages = 2048 + 880;
constexpr std::uint64_t SplitMessages = 3 * 2048 + 5 * 880;
constexpr std::size_t MemoryBytes = 16 * 128 * 256;

struct Case {
    std::string name;
    const char* version;
    std::vector<std::string> faults;
};

// For the test's name in CTest's list.
void PrintTo(const Case& c, std::ostream* out)
{
    *out << c.name;
}

std::string n(std::uint64_t value)
{
    return std::to_string(value);
}

// Each surplus reply comes before a rejection, which the shift would otherwise have the
// updater take for the answer to another block.
std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const auto& [mode, version, messages] : {std::tuple{"single", "2.04", SingleMessages},
                                                  std::tuple{"split", "2.10", SplitMessages}}) {
        const auto add = [&, mode = mode, version = version](const char* name,
                                                             std::vector<std::string> faults) {
            all.push_back({std::string(mode) + "_" + name, version, std::move(faults)});
        };
        add("AcceptanceTwiceThenARejection", {"--twice", "5", "--reject", "40"});
        add("AcceptanceTwiceThenTheLastBlockRejected",
            {"--twice", n(messages - 2), "--reject", n(messages - 1)});
        add("StaleAcceptance", {"--stale-ack", "300:300", "--reject", "310"});
        add("AcceptanceWithAnotherSerial", {"--foreign-ack", "200", "--reject", "205"});
        add("ReplyOvertakingTheIdentifyReply", {"--overtake", "150", "--reject", "170"});
        add("IdentifyReplyNobodyAskedFor", {"--extra-identify", "90", "--reject", "95"});
    }
    return all;
}

std::string flashLine(const std::string& report)
{
    const auto at = report.find("flash equals image:");
    return at == std::string::npos ? report : report.substr(at, report.find('\n', at) - at);
}

class SurplusReply : public testjack::UpdaterOnJack, public ::testing::WithParamInterface<Case>
{
protected:
    SurplusReply() : UpdaterOnJack(KELVANE_UPDATE_PATH, KELVANE_SIM_PATH) {}

    void SetUp() override
    {
        UpdaterOnJack::SetUp();
        if (IsSkipped())
            return;
        dir = ::testing::TempDir() + "kelvane-surplus-" + server->name() + "-";
        setenv("XDG_STATE_HOME", (dir + "state").c_str(), 1);
    }
};

TEST_P(SurplusReply, UpdateEndsWithTheWholeImage)
{
    std::vector<std::string> options = {"--version", GetParam().version, "--image",
                                        KELVANE_IMAGE_PATH, "--exit-after-update"};
    options.insert(options.end(), GetParam().faults.begin(), GetParam().faults.end());
    testjack::SimProcess sim;
    startSim(sim, options);
    const Outcome run = update({"--update"});
    sim.wait(WorkPatience);
    EXPECT_EQ(run.exitCode, 0) << run.text();
    EXPECT_EQ(run.out.rfind("transfer successful", 0), 0u) << run.out;
    // The instrument's word, not the updater's.
    EXPECT_EQ(flashLine(simReport()), "flash equals image:  yes") << simReport();
}

INSTANTIATE_TEST_SUITE_P(Jack, SurplusReply, ::testing::ValuesIn(cases()),
                         [](const auto& param) { return param.param.name; });

class SurplusPresetReply : public SurplusReply
{
};

// A preset reply twice in a backup and in a restore: the file is the instrument's memory, and the
// restore leaves the instrument holding the file.
TEST_F(SurplusPresetReply, BackupAndRestoreStayExact)
{
    std::mt19937 random(5);
    std::string memory(MemoryBytes, '\0');
    for (char& byte : memory)
        byte = static_cast<char>(random());
    std::ofstream(dir + "memory.bin", std::ios::binary) << memory;
    {
        testjack::SimProcess sim;
        startSim(sim, {"--presets", dir + "memory.bin", "--expect-presets", dir + "memory.bin",
                       "--twice", "300"});
        const Outcome backup = update({"--backup-presets", dir + "backup.syx"});
        EXPECT_EQ(backup.exitCode, 0) << backup.text();
        sim.stop();
        EXPECT_NE(simReport().find("presets equal file:  yes"), std::string::npos) << simReport();
    }
    // Restored onto other presets, with a reply twice on the way: the instrument ends equal to
    // the memory the backup was taken from.
    testjack::SimProcess sim;
    startSim(sim, {"--presets-seed", "9", "--expect-presets", dir + "memory.bin", "--twice", "10"});
    const Outcome restore = update({"--restore-presets", dir + "backup.syx"});
    EXPECT_EQ(restore.exitCode, 0) << restore.text();
    sim.stop();
    EXPECT_NE(simReport().find("presets equal file:  yes"), std::string::npos) << simReport();
}

// Two private JACK servers, each with an instrument under the same port names, and an updater
// for each at once: neither refuses the other, and both flashes end exact.
TEST_F(SurplusPresetReply, SameNamesOnTwoServersAreTwoInstruments)
{
    const std::string base = dir;
    dir = base + "a-";
    testjack::SimProcess simA;
    startSim(simA, {"--image", KELVANE_IMAGE_PATH, "--exit-after-update"});
    testjack::SimProcess updaterA;
    startUpdaterUntil(updaterA, {"--update"}, "updater", "Installing firmware");
    if (HasFatalFailure())
        return;

    // The second server becomes the one this process's children use.
    testjack::JackServer second;
    ASSERT_TRUE(second.running()) << second.problem();
    dir = base + "b-";
    testjack::SimProcess simB;
    startSim(simB, {"--image", KELVANE_IMAGE_PATH, "--exit-after-update"});
    testjack::SimProcess updaterB;
    startUpdaterUntil(updaterB, {"--update"}, "updater", "Installing firmware");
    if (HasFatalFailure())
        return;

    EXPECT_EQ(updaterB.wait(WorkPatience), 0) << testjack::readFile(dir + "updater-err.txt");
    simB.wait(WorkPatience);
    EXPECT_EQ(flashLine(simReport()), "flash equals image:  yes") << simReport();
    dir = base + "a-";
    EXPECT_EQ(updaterA.wait(WorkPatience), 0) << testjack::readFile(dir + "updater-err.txt");
    simA.wait(WorkPatience);
    EXPECT_EQ(flashLine(simReport()), "flash equals image:  yes") << simReport();
}

} // namespace
