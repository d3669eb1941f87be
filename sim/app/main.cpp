// kelvane-sim: a Kelvane+ for people and tests without the instrument.
#include "SerialLabel.h"
#include "SimOptions.h"
#include "VersionLabel.h"
#include "VirtualInstrument.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <random>
#include <thread>

namespace
{

volatile std::sig_atomic_t stopRequested = 0;

// After the last block, --exit-after-update waits until the link has been quiet this long. The
// updater may not have taken the last acceptance yet: a wait that ran out just before it came
// (or a reply lost) makes it ask again and send the last block once more, within its reply wait
// (3 s unless set longer); and it reads the version back. Leaving at once would leave such an
// updater without an answer and an update that ended exact reported as failed. Leaving too
// soon after the last send would also close the port before the system took the reply.
constexpr std::chrono::seconds ExitQuiet{5};
// --restart-after-update waits until the updater has checked the end and asked what it runs.
constexpr std::chrono::milliseconds RestartQuiet{300};

void onSignal(int)
{
    stopRequested = 1;
}

bool readImage(const std::string& path, std::vector<std::uint8_t>& image)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return false;
    image.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    return true;
}

constexpr std::size_t PresetMemoryBytes =
    static_cast<std::size_t>(sim::SimulatedInstrument::Banks) *
    sim::SimulatedInstrument::ProgramsPerBank * sim::SimulatedInstrument::PresetBytes;

// A whole preset memory from a raw file of exactly its size.
bool readPresets(const std::string& path, std::vector<std::uint8_t>& presets)
{
    return readImage(path, presets) && presets.size() == PresetMemoryBytes;
}

std::vector<std::uint8_t> randomPresets(std::uint32_t seed)
{
    std::mt19937 random(seed);
    std::vector<std::uint8_t> presets(PresetMemoryBytes);
    for (std::uint8_t& byte : presets)
        byte = static_cast<std::uint8_t>(random());
    return presets;
}

} // namespace

int main(int argc, char** argv)
{
    simapp::SimOptions options;
    std::string error;
    if (!simapp::parseOptions(argc, argv, options, error)) {
        std::fputs(simapp::usageError(error).c_str(), stderr);
        return 2;
    }
    if (options.help) {
        std::fputs(simapp::usage(), stdout);
        return 0;
    }
    std::vector<std::uint8_t> image;
    if (!options.imagePath.empty() && !readImage(options.imagePath, image)) {
        std::fprintf(stderr, "kelvane-sim: cannot read %s\n", options.imagePath.c_str());
        return 2;
    }

    std::vector<std::uint8_t> presets;
    if (!options.presetsPath.empty() && !readPresets(options.presetsPath, presets)) {
        std::fprintf(stderr, "kelvane-sim: cannot read %zu bytes of presets from %s\n",
                     PresetMemoryBytes, options.presetsPath.c_str());
        return 2;
    }
    if (options.presetsSeeded)
        presets = randomPresets(options.presetsSeed);
    std::vector<std::uint8_t> expectedPresets;
    if (!options.expectPresetsPath.empty() &&
        !readPresets(options.expectPresetsPath, expectedPresets)) {
        std::fprintf(stderr, "kelvane-sim: cannot read %zu bytes of presets from %s\n",
                     PresetMemoryBytes, options.expectPresetsPath.c_str());
        return 2;
    }
    const std::vector<std::uint8_t>* expected =
        expectedPresets.empty() ? nullptr : &expectedPresets;

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    simapp::VirtualInstrument instrument(options);
    if (!presets.empty())
        instrument.setPresets(presets);
    if (options.imageVersion)
        instrument.setImage(image, *options.imageVersion);
    if (!instrument.open(error)) {
        std::fprintf(stderr, "kelvane-sim: %s\n", error.c_str());
        return 2;
    }
    // The window shows the serial only in its check-digit form; say both, so they can be matched.
    const auto& identity = options.identity;
    std::printf("kelvane-sim: ready on %s; serial %u (shown as %s), firmware %s\n",
                instrument.description().c_str(), static_cast<unsigned>(identity.serial),
                sim::serialLabel(identity.serial).c_str(),
                sim::versionLabel(identity.firmwareVersion).c_str());
    std::fflush(stdout);

    std::uint64_t reported = 0;
    bool restartDue = false;
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (restartDue && instrument.idleFor() >= RestartQuiet) {
            restartDue = false;
            instrument.outage(*options.restartPause, "restarting on its new firmware");
        }
        if (options.exitAfterUpdate && reported > 0 && !restartDue &&
            instrument.idleFor() >= ExitQuiet)
            break;
        if (instrument.updatesCompleted() == reported)
            continue;
        reported = instrument.updatesCompleted();
        std::printf("kelvane-sim: update complete\n");
        std::fflush(stdout);
        restartDue = options.restartPause.has_value();
        // Staying up for the next update: the summary so far.
        if (!options.exitAfterUpdate)
            instrument.report(image.empty() ? nullptr : &image, expected);
    }
    instrument.stop();
    bool exact = instrument.report(image.empty() ? nullptr : &image, expected);
    if (options.exitAfterUpdate && reported == 0)
        exact = false;
    const int code = exact ? 0 : 1;
    // A port left closing on a dead JACK server must not hold up the end, nor be torn down under
    // libjack by the destructors.
    if (!instrument.closedInTime())
        std::_Exit(code);
    return code;
}
