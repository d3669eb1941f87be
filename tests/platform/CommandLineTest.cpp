// The updater's command line as a user runs it: kelvane-update as its own process, kelvane-sim
// on a private JACK server as the instrument, which checks every message with its own parser.
// No display: the program has to find its platform itself.
#include "QuietLink.h"
#include "SimReport.h"
#include "UpdaterOnJack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

// For runs in which nothing is lost: the wait's floor, a hundredth of this (6 s), is above any
// round trip of a loaded machine, so the only resends are those the instrument asks for and
// every count is exact.
const std::string ReplyTimeout = std::to_string(testsupport::QuietLinkTimeoutMs);

constexpr int Banks = 16;
constexpr int Programs = 128;
constexpr std::size_t PresetBytes = 256;
constexpr std::size_t MemoryBytes = Banks * Programs * PresetBytes;
constexpr std::size_t MessageBytes = 333;

// The file as a librarian would write it: a write-preset message per program, bank 0 first,
// each program in four-byte groups of seven-bit bytes and a byte of their top bits.
Bytes presetFile(const Bytes& memory)
{
    Bytes file;
    for (int bank = 0; bank < Banks; ++bank)
        for (int program = 0; program < Programs; ++program) {
            const std::uint8_t* data =
                memory.data() + static_cast<std::size_t>(bank * Programs + program) * PresetBytes;
            const Bytes head = {0xF0,
                                0x00,
                                0x11,
                                0x22,
                                0x02,
                                0x00,
                                0x00,
                                0x00,
                                0x00,
                                0x02,
                                static_cast<std::uint8_t>(program),
                                static_cast<std::uint8_t>(bank)};
            file.insert(file.end(), head.begin(), head.end());
            for (std::size_t i = 0; i < PresetBytes; i += 4) {
                std::uint8_t tops = 0;
                for (std::size_t k = 0; k < 4; ++k) {
                    file.push_back(data[i + k] & 0x7F);
                    tops |= static_cast<std::uint8_t>((data[i + k] >> 7) << k);
                }
                file.push_back(tops);
            }
            file.push_back(0xF7);
        }
    return file;
}

Bytes randomMemory(std::uint32_t seed)
{
    std::mt19937 random(seed);
    Bytes memory(MemoryBytes);
    for (std::uint8_t& byte : memory)
        byte = static_cast<std::uint8_t>(random());
    return memory;
}

void writeFile(const std::string& path, const Bytes& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
}

Bytes readBytes(const std::string& path)
{
    const std::string text = testjack::readFile(path);
    return Bytes(text.begin(), text.end());
}

using testjack::Outcome;

class CommandLine : public testjack::UpdaterOnJack
{
protected:
    CommandLine() : UpdaterOnJack(KELVANE_UPDATE_PATH, KELVANE_SIM_PATH) {}

    void SetUp() override
    {
        UpdaterOnJack::SetUp();
        if (IsSkipped())
            return;
        dir = ::testing::TempDir() + "kelvane-cli-" + server->name() + "-";
        // Each test's support log of its own.
        setenv("XDG_STATE_HOME", path("state").c_str(), 1);
        std::remove(logPath().c_str());
    }

    std::string path(const std::string& name) const { return dir + name; }
    std::string logPath() const { return path("state/kelvane-update/kelvane-update.log"); }
    std::string log() const { return testjack::readFile(logPath()); }
};

TEST_F(CommandLine, BackupThenRestoreOntoChangedPresetsGivesTheOriginalBack)
{
    const Bytes original = randomMemory(2024);
    writeFile(path("original.bin"), original);
    {
        testjack::SimProcess sim;
        startSim(sim,
                 {"--presets", path("original.bin"), "--expect-presets", path("original.bin")});
        const Outcome backup =
            update({"--reply-timeout", ReplyTimeout, "--backup-presets", path("backup.syx")});
        EXPECT_EQ(backup.exitCode, 0) << backup.out << backup.err;
        EXPECT_EQ(backup.out.rfind("transfer successful", 0), 0u) << backup.out;
        EXPECT_EQ(std::count(backup.out.begin(), backup.out.end(), '\n'), 1) << backup.out;
        EXPECT_NE(backup.err.find("serial number"), std::string::npos) << backup.err;
        EXPECT_EQ(sim.stop(), 0) << simReport();
        EXPECT_NE(simReport().find("preset requests:     2048 (writes 0)"), std::string::npos)
            << simReport();
    }
    const Bytes backupFile = readBytes(path("backup.syx"));
    ASSERT_EQ(backupFile.size(), 2048 * MessageBytes);
    EXPECT_TRUE(backupFile == presetFile(original));

    testjack::SimProcess sim;
    startSim(sim, {"--presets-seed", "7", "--expect-presets", path("original.bin")});
    const Outcome restore =
        update({"--reply-timeout", ReplyTimeout, "--restore-presets", path("backup.syx")});
    EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;
    EXPECT_EQ(restore.out.rfind("transfer successful", 0), 0u) << restore.out;
    EXPECT_EQ(sim.stop(), 0) << simReport();
    EXPECT_NE(simReport().find("presets equal file:  yes"), std::string::npos) << simReport();
    EXPECT_NE(simReport().find("protocol violations: 0"), std::string::npos) << simReport();
    // One entry each in the support log, with what the user read.
    const std::string entries = log();
    EXPECT_NE(entries.find(" backup from the command line\n"), std::string::npos) << entries;
    EXPECT_NE(entries.find(" restore from the command line\n"), std::string::npos) << entries;
    EXPECT_NE(entries.find("result: " + restore.out.substr(0, restore.out.find('\n'))),
              std::string::npos)
        << entries;
}

// Late preset replies are dropped, never stored under the next program's number or taken for
// a write's acknowledgement: the backup file is the instrument's memory byte for byte, and the
// restore writes only the programs that differ. Only the late replies, 8 s late, outlast the
// wait's 6 s floor, so every count is exact.
TEST_F(CommandLine, LatePresetRepliesLeaveTheBackupAndTheRestoreExact)
{
    const auto LateBy = [](const std::string& messages) { return messages + ":8000"; };
    const Bytes original = randomMemory(31);
    writeFile(path("original.bin"), original);
    {
        testjack::SimProcess sim;
        startSim(sim, {"--presets", path("original.bin"), "--late", LateBy("40,1000")});
        const Outcome backup =
            update({"--reply-timeout", ReplyTimeout, "--backup-presets", path("backup.syx")});
        EXPECT_EQ(backup.exitCode, 0) << backup.out << backup.err;
        EXPECT_EQ(sim.stop(), 0) << simReport();
        EXPECT_NE(simReport().find("late replies:        2"), std::string::npos) << simReport();
    }
    EXPECT_TRUE(readBytes(path("backup.syx")) == presetFile(original));

    Bytes changed = original;
    for (const int program : {5, 700, 2047})
        changed[static_cast<std::size_t>(program) * PresetBytes + 9] ^= 0x21;
    writeFile(path("changed.bin"), changed);
    testjack::SimProcess sim;
    startSim(sim, {"--presets", path("changed.bin"), "--expect-presets", path("original.bin"),
                   "--late", LateBy("10")});
    const Outcome restore =
        update({"--reply-timeout", ReplyTimeout, "--restore-presets", path("backup.syx")});
    EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;
    EXPECT_EQ(sim.stop(), 0) << simReport();
    EXPECT_NE(simReport().find("presets equal file:  yes"), std::string::npos) << simReport();
    EXPECT_NE(simReport().find("(writes 3)"), std::string::npos) << simReport();
}

// An interrupted update ends with its own exit code and one line that says what the instrument
// now holds, and the log has it too.
TEST_F(CommandLine, InterruptedUpdateSaysWhatIsLeftAndIsLogged)
{
    testjack::SimProcess sim;
    startSim(sim, {"--version", "2.10"});
    testjack::SimProcess updater;
    startUpdaterUntil(updater, {"--update"}, "run", "Installing firmware");
    if (HasFatalFailure())
        return;
    EXPECT_EQ(updater.stop(), 130);
    const std::string err = testjack::readFile(path("run-err.txt"));
    EXPECT_NE(err.find("Stopped by SIGINT"), std::string::npos) << err;
    EXPECT_NE(err.find("unfinished firmware"), std::string::npos) << err;
    EXPECT_EQ(testjack::readFile(path("run-out.txt")), "");
    const std::string entries = log();
    EXPECT_NE(entries.find(" update from the command line\n"), std::string::npos) << entries;
    EXPECT_NE(entries.find("Stopped by SIGINT"), std::string::npos) << entries;
    sim.stop();
}

// A program the instrument does not keep: written three times, then named, and the run fails.
TEST_F(CommandLine, RestoreThatCannotMakeAPresetMatchFails)
{
    const Bytes original = randomMemory(77);
    writeFile(path("backup.syx"), presetFile(original));
    Bytes changed = original;
    changed[(3 * Programs + 7) * PresetBytes + 100] ^= 0x40;
    writeFile(path("changed.bin"), changed);

    testjack::SimProcess sim;
    startSim(sim, {"--presets", path("changed.bin"), "--unkept-presets", "391"});
    const Outcome restore =
        update({"--reply-timeout", ReplyTimeout, "--restore-presets", path("backup.syx")});
    EXPECT_EQ(restore.exitCode, 1) << restore.out << restore.err;
    // A failure goes to standard error; standard output is only for work done.
    EXPECT_NE(restore.err.find("still differ on the Kelvane+: bank 3 program 7."),
              std::string::npos)
        << restore.err;
    EXPECT_EQ(restore.out, "");
    EXPECT_EQ(sim.stop(), 0) << simReport();
    EXPECT_NE(simReport().find("preset requests:     2051 (writes 3)"), std::string::npos)
        << simReport();
}

// Every kind of bad file and bad choice is refused with exit code 2 before anything is sent.
TEST_F(CommandLine, BadFilesAndBadChoicesSendNothing)
{
    const Bytes good = presetFile(randomMemory(5));
    struct Case {
        const char* name;
        std::function<void(Bytes&)> spoil;
        const char* named; // what the line names
    };
    const std::size_t fifth = 5 * MessageBytes;
    const std::vector<Case> files = {
        {"truncated", [](Bytes& f) { f.resize(f.size() - 100); }, "message 2047 "},
        {"one message short", [](Bytes& f) { f.resize(f.size() - MessageBytes); }, "message 2047"},
        {"wrong command", [&](Bytes& f) { f[fifth + 9] = 0x03; }, "message 5 "},
        {"bad length", [&](Bytes& f) { f.erase(f.begin() + fifth + 20); }, "message 5 "},
        {"out-of-order program", [&](Bytes& f) { f[fifth + 10] = 6; }, "message 5 "},
        {"top-bit byte", [&](Bytes& f) { f[fifth + 100] = 0x85; }, "message 5 "},
        {"more than 2048",
         [&](Bytes& f) { f.insert(f.end(), good.begin(), good.begin() + MessageBytes); },
         "goes on"},
    };
    testjack::SimProcess sim;
    startSim(sim, {});
    for (const Case& c : files) {
        Bytes bad = good;
        c.spoil(bad);
        writeFile(path("bad.syx"), bad);
        const Outcome restore = update({"--restore-presets", path("bad.syx")});
        EXPECT_EQ(restore.exitCode, 2) << c.name << ": " << restore.out << restore.err;
        EXPECT_NE(restore.err.find(c.named), std::string::npos) << c.name << ": " << restore.err;
        EXPECT_NE(restore.err.find("Nothing was sent"), std::string::npos) << restore.err;
        EXPECT_EQ(restore.out, "");
    }
    const std::vector<std::vector<std::string>> usages = {
        {"--restore-presets", path("missing.syx")},
        {"--backup-presets", path("no-such-folder/backup.syx")},
        {"--in", "99", "--update"},
        {"--in", "no such port", "--update"},
        {"--update", "--list-ports"},
        {"--unknown-option"},
    };
    for (const std::vector<std::string>& usage : usages) {
        const Outcome run = update(usage);
        EXPECT_EQ(run.exitCode, 2) << usage[0] << " " << run.out << run.err;
        EXPECT_EQ(run.out, "") << usage[0];
        EXPECT_NE(run.err, "") << usage[0];
    }
    // An option the program does not know: one line, and where the help is.
    const Outcome unknown = update({"--unknown-option"});
    EXPECT_EQ(unknown.err, "kelvane-update: Unknown option 'unknown-option'.\n"
                           "Try 'kelvane-update --help'.\n");
    EXPECT_EQ(sim.stop(), 0) << simReport();
    EXPECT_NE(simReport().find("messages received:   0 "), std::string::npos) << simReport();
}

TEST_F(CommandLine, UpdateFlashesExactly)
{
    testjack::SimProcess sim;
    startSim(sim, {"--version", "2.10", "--reject", "0,5,700", "--image", KELVANE_IMAGE_PATH,
                   "--exit-after-update"});
    const Outcome run = update(
        {"--reply-timeout", ReplyTimeout, "--in", "simulated", "--out", "SIMULATED", "--update"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    // Three rejections, and a resend for every reply a busy JACK server held back too long.
    EXPECT_EQ(run.out.rfind("transfer successful, ", 0), 0u) << run.out;
    EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    EXPECT_NE(run.err.find("firmware 2.10"), std::string::npos) << run.err;
    EXPECT_NE(run.out.find(". The Kelvane+ now runs firmware 2.40.\n"), std::string::npos)
        << run.out;
    EXPECT_NE(log().find("  firmware read back: 2.40\n"), std::string::npos) << log();
    EXPECT_EQ(sim.stop(), 0) << simReport();
    EXPECT_NE(simReport().find("flash equals image:  yes"), std::string::npos) << simReport();
}

// An instrument in single mode runs the image after the update, in split mode: the command line
// prints and logs the version it reads back, and the next update goes in parts, exact again.
TEST_F(CommandLine, UpdateLeavesTheInstrumentOnTheImageVersionAndItsMode)
{
    testjack::SimProcess sim;
    startSim(sim, {"--version", "2.04", "--image", KELVANE_IMAGE_PATH});
    for (const char* before : {"2.04", "2.40"}) {
        SCOPED_TRACE(before);
        const Outcome run = update({"--reply-timeout", ReplyTimeout, "--update"});
        EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
        EXPECT_NE(run.err.find("Installing firmware 2.40 on the Kelvane+ (it now runs " +
                               std::string(before) + ")"),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(run.out.rfind("transfer successful", 0), 0u) << run.out;
        EXPECT_NE(run.out.find(". The Kelvane+ now runs firmware 2.40.\n"), std::string::npos)
            << run.out;
        EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 1) << run.out;
    }
    const std::string entries = log();
    EXPECT_NE(entries.find("  mode: whole blocks\n"), std::string::npos) << entries;
    EXPECT_NE(entries.find("  mode: blocks in parts\n"), std::string::npos) << entries;
    // Both entries keep the version read back.
    const std::string readBack = "  firmware read back: 2.40\n";
    EXPECT_NE(entries.find(readBack), std::string::npos) << entries;
    EXPECT_NE(entries.find(readBack), entries.rfind(readBack)) << entries;
    EXPECT_EQ(sim.stop(), 0) << simReport();
    EXPECT_NE(simReport().find("protocol violations: 0"), std::string::npos) << simReport();
    EXPECT_NE(simReport().find("flash equals image:  yes"), std::string::npos) << simReport();
    EXPECT_NE(simReport().find("firmware running:    2.40"), std::string::npos) << simReport();
}

// A backup with one byte changed in one program: the dry run lists exactly that program and
// writes nothing; the restore then writes that program alone and says so.
TEST_F(CommandLine, RestoreNamesWhatItWritesAndADryRunWritesNothing)
{
    const Bytes original = randomMemory(31);
    Bytes changed = original;
    constexpr int Bank = 3;
    constexpr int Program = 77;
    changed[(Bank * Programs + Program) * PresetBytes + 100] ^= 0x01;
    writeFile(path("original.bin"), original);
    writeFile(path("changed.bin"), changed);
    writeFile(path("changed.syx"), presetFile(changed));
    const std::string listed = "bank 3 program 77";
    {
        testjack::SimProcess sim;
        startSim(sim,
                 {"--presets", path("original.bin"), "--expect-presets", path("original.bin")});
        const Outcome dry = update({"--reply-timeout", ReplyTimeout, "--restore-presets",
                                    path("changed.syx"), "--dry-run"});
        EXPECT_EQ(dry.exitCode, 0) << dry.out << dry.err;
        EXPECT_EQ(dry.out, "Dry run, nothing was written: 1 of the 2048 presets on the Kelvane+ "
                           "differ from " +
                               path("changed.syx") + " and would be written: " + listed + "\n")
            << dry.out;
        EXPECT_EQ(sim.stop(), 0) << simReport();
        EXPECT_NE(simReport().find("preset requests:     2048 (writes 0)"), std::string::npos)
            << simReport();
        EXPECT_NE(simReport().find("presets equal file:  yes"), std::string::npos) << simReport();
    }
    testjack::SimProcess sim;
    startSim(sim, {"--presets", path("original.bin"), "--expect-presets", path("changed.bin")});
    const Outcome restore =
        update({"--reply-timeout", ReplyTimeout, "--restore-presets", path("changed.syx")});
    EXPECT_EQ(restore.exitCode, 0) << restore.out << restore.err;
    EXPECT_NE(
        restore.out.find("; 1 of the 2048 presets differed and were written: " + listed + "\n"),
        std::string::npos)
        << restore.out;
    EXPECT_EQ(sim.stop(), 0) << simReport();
    EXPECT_NE(simReport().find("(writes 1)"), std::string::npos) << simReport();
    EXPECT_NE(simReport().find("presets equal file:  yes"), std::string::npos) << simReport();
    const std::string entries = log();
    EXPECT_NE(entries.find("differ from " + path("changed.syx") +
                           " and would be written: " + listed + "\n"),
              std::string::npos)
        << entries;
    EXPECT_NE(entries.find("differed and were written: " + listed + "\n"), std::string::npos)
        << entries;
}

// An instrument that pauses to erase flash every 32 firmware messages, in split mode, with the
// updater's own wait: the first late answer teaches the wait the pause, so the whole update
// costs a handful of resends at most, and the progress names them as resends, not rejections.
TEST_F(CommandLine, ErasePausesCostAHandfulOfResends)
{
    constexpr long long MostResends = 5;
    testjack::SimProcess sim;
    startSim(sim, {"--version", "2.10", "--erase-pause", "32:60", "--image", KELVANE_IMAGE_PATH,
                   "--exit-after-update"});
    const Outcome run = update({"--in", "simulated", "--out", "SIMULATED", "--update"});
    EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
    const long long retries = testsupport::reportNumber(run.out, "transfer successful, ");
    EXPECT_GE(retries, 0) << run.out;
    EXPECT_LE(retries, MostResends) << run.out;
    // The progress names whatever went again a resend: nothing was rejected.
    const std::size_t last = run.err.rfind("(retries: ");
    ASSERT_NE(last, std::string::npos) << run.err;
    const std::string line = run.err.substr(last, run.err.find('\n', last) - last);
    EXPECT_TRUE(line.rfind("(retries: 0)", 0) == 0 ||
                line.find(" — 0 rejected, ") != std::string::npos)
        << run.err;
    EXPECT_EQ(sim.stop(), 0) << simReport();
    const std::string report = simReport();
    EXPECT_EQ(testsupport::reportNumber(report, "rejections sent:"), 0) << report;
    EXPECT_GT(testsupport::reportNumber(report, "erase pauses:"), 300) << report;
    EXPECT_NE(report.find("flash equals image:  yes"), std::string::npos) << report;
}

// One updater per instrument: while one waits on the ports, a second is refused and sends nothing.
TEST_F(CommandLine, SecondUpdaterOnTheSamePortsIsRefused)
{
    testjack::SimProcess sim;
    startSim(sim, {"--silent-after", "1"});
    testjack::SimProcess first;
    startUpdaterUntil(first, {"--reply-timeout", "3000", "--update"}, "first", "Connecting");
    if (HasFatalFailure())
        return;
    const Outcome second = update({"--update"});
    EXPECT_EQ(second.exitCode, 1) << second.out << second.err;
    EXPECT_NE(second.err.find("Kelvane+ (simulated)"), std::string::npos) << second.err;
    first.stop();
    sim.stop();
    // Only the first updater's identify request reached the instrument.
    EXPECT_NE(simReport().find("identify 1)"), std::string::npos) << simReport();
}

// The simulated instrument's two clients are called "Kelvane+ (simulated)" and, by JACK, the
// same with "-01": --in alone takes the output of that instrument.
TEST_F(CommandLine, InAloneTakesTheOutputOfTheSameInstrument)
{
    testjack::SimProcess sim;
    startSim(sim, {"--silent-after", "1"});
    const Outcome run = update({"--reply-timeout", "200", "--in", "simulated", "--update"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("input \"Kelvane+ (simulated):out\", output \"Kelvane+ (simulated)"),
              std::string::npos)
        << run.err;
    EXPECT_NE(run.err.find("stopped answering"), std::string::npos) << run.err;
    sim.stop();
    EXPECT_NE(simReport().find("identify 1)"), std::string::npos) << simReport();
}

TEST_F(CommandLine, UpdateFailsAgainstASilentInstrument)
{
    testjack::SimProcess sim;
    startSim(sim, {"--silent-after", "200"});
    const Outcome run = update({"--reply-timeout", "200", "--update"});
    EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("stopped answering"), std::string::npos) << run.err;
    EXPECT_EQ(run.out, "");
    sim.stop();
    const std::string entries = log();
    EXPECT_NE(entries.find("result: The Kelvane+ stopped answering."), std::string::npos)
        << entries;
}

} // namespace
