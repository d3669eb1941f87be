// Replies too many through the real stack: kelvane-update as a user runs it, kelvane-sim on a
// private JACK server sending a reply twice, a stale acceptance, one with another serial number,
// a reply that overtakes the identify reply, an identify reply nobody asked for. The updater
// must end with the instrument's flash (or the backup) exact, as the instrument itself reports
// it. So must it behind another maker's 3 KiB SysEx, which a port short of input buffers loses
// along with the reply behind it. And one instrument's name on two JACK servers is two
// instruments.
#include "SimReport.h"
#include "UpdaterOnAlsa.h"
#include "UpdaterOnJack.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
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
    // Another maker's SysEx the instrument must have sent: one per message listed.
    long long foreignSysEx = 0;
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

// first, first + step, ... below end, as a fault's list.
std::string every(std::uint64_t step, std::uint64_t end, std::uint64_t first = 0)
{
    std::string list;
    for (std::uint64_t index = first; index < end; index += step)
        list += (list.empty() ? "" : ",") + n(index);
    return list;
}

// Each surplus reply comes before a rejection, which the shift would otherwise have the
// updater take for the answer to another block.
std::vector<Case> cases()
{
    std::vector<Case> all;
    for (const auto& [mode, version, messages] : {std::tuple{"single", "2.04", SingleMessages},
                                                  std::tuple{"split", "2.10", SplitMessages}}) {
        const auto add = [&, mode = mode, version = version](const char* name,
                                                             std::vector<std::string> faults,
                                                             long long foreignSysEx = 0) {
            all.push_back(
                {std::string(mode) + "_" + name, version, std::move(faults), foreignSysEx});
        };
        add("AcceptanceTwiceThenARejection", {"--twice", "5", "--reject", "40"});
        add("AcceptanceTwiceThenTheLastBlockRejected",
            {"--twice", n(messages - 2), "--reject", n(messages - 1)});
        add("StaleAcceptance", {"--stale-ack", "300:300", "--reject", "310"});
        add("AcceptanceWithAnotherSerial", {"--foreign-ack", "200", "--reject", "205"});
        add("ReplyOvertakingTheIdentifyReply", {"--overtake", "150", "--reject", "170"});
        add("IdentifyReplyNobodyAskedFor", {"--extra-identify", "90", "--reject", "95"});
        add("ForeignSysExBeforeEveryTenthReply",
            {"--foreign-sysex", every(10, messages) + ":3072", "--reject", "30,31"},
            static_cast<long long>((messages + 9) / 10));
        add("ForeignSysExBeforeEveryReplyAtFirst",
            {"--foreign-sysex", every(1, 200) + ":3072", "--reject", "100"}, 200);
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
    EXPECT_EQ(testsupport::reportNumber(simReport(), "foreign SysEx sent:"),
              GetParam().foreignSysEx)
        << simReport();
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
    struct Pair {
        std::string dir;
        testjack::SimProcess sim;
        testjack::SimProcess updater;
    } pairs[2] = {{base + "a-", {}, {}}, {base + "b-", {}, {}}};
    std::unique_ptr<testjack::JackServer> second;
    for (Pair& pair : pairs) {
        if (&pair != pairs) {
            // The second server becomes the one this process's children use.
            second = std::make_unique<testjack::JackServer>();
            ASSERT_TRUE(second->running()) << second->problem();
        }
        dir = pair.dir;
        startSim(pair.sim, {"--image", KELVANE_IMAGE_PATH, "--exit-after-update"});
        startUpdaterUntil(pair.updater, {"--update"}, "updater", "Installing firmware");
        if (HasFatalFailure())
            return;
    }
    for (Pair& pair : pairs) {
        dir = pair.dir;
        EXPECT_EQ(pair.updater.wait(WorkPatience), 0)
            << testjack::readFile(dir + "updater-err.txt");
        pair.sim.wait(WorkPatience);
        EXPECT_EQ(flashLine(simReport()), "flash equals image:  yes") << simReport();
    }
}

// The single-mode cases on the kernel's ALSA sequencer (the guest of scripts/alsa-vm), where an
// emulated machine's timing is another's than a JACK server's.
class SurplusReplyOnAlsa : public testmidi::UpdaterOnAlsa,
                           public ::testing::WithParamInterface<Case>
{
protected:
    SurplusReplyOnAlsa() : UpdaterOnAlsa(KELVANE_UPDATE_PATH, "kelvane-surplus-alsa-") {}
};

TEST_P(SurplusReplyOnAlsa, UpdateEndsWithTheWholeImage)
{
    std::vector<std::string> options = {KELVANE_SIM_PATH,
                                        "--midi",
                                        "alsa",
                                        "--version",
                                        GetParam().version,
                                        "--image",
                                        KELVANE_IMAGE_PATH,
                                        "--exit-after-update"};
    options.insert(options.end(), GetParam().faults.begin(), GetParam().faults.end());
    testjack::SimProcess sim;
    ASSERT_TRUE(sim.start(options, dir + "sim.txt"));
    ASSERT_TRUE(sim.waitForLine(testjack::SimReadyLine, 60s))
        << testjack::readFile(dir + "sim.txt");
    const auto until = std::chrono::steady_clock::now() + 60s;
    while (update({"--list-ports"}) != 0 ||
           testjack::readFile(dir + "out.txt").find("Kelvane+ (simulated)") == std::string::npos)
        ASSERT_LT(std::chrono::steady_clock::now(), until) << testjack::readFile(dir + "err.txt");
    EXPECT_EQ(update({"--update"}), 0) << testjack::readFile(dir + "err.txt");
    sim.wait(GuestPatience);
    const std::string report = testjack::readFile(dir + "sim.txt");
    EXPECT_EQ(flashLine(report), "flash equals image:  yes") << report;
    EXPECT_EQ(testsupport::reportNumber(report, "foreign SysEx sent:"), GetParam().foreignSysEx)
        << report;
}

std::vector<Case> singleModeCases()
{
    std::vector<Case> single;
    for (const Case& c : cases())
        if (c.name.rfind("single_", 0) == 0)
            single.push_back(c);
    return single;
}

INSTANTIATE_TEST_SUITE_P(Alsa, SurplusReplyOnAlsa, ::testing::ValuesIn(singleModeCases()),
                         [](const auto& param) { return param.param.name; });

} // namespace
