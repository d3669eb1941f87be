// kelvane-sim: a Kelvane+ for people and tests without the instrument.
#include "SerialLabel.h"
#include "SimOptions.h"
#include "VirtualInstrument.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <thread>

namespace
{

volatile std::sig_atomic_t stopRequested = 0;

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

} // namespace

int main(int argc, char** argv)
{
    simapp::SimOptions options;
    std::string error;
    if (!simapp::parseOptions(argc, argv, options, error)) {
        std::fprintf(stderr, "kelvane-sim: %s\n\n%s", error.c_str(), simapp::usage());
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

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    simapp::VirtualInstrument instrument(options);
    if (!instrument.open(error)) {
        std::fprintf(stderr, "kelvane-sim: %s\n", error.c_str());
        return 2;
    }
    // The window shows the serial only in its check-digit form; say both, so they can be matched.
    const auto& identity = options.identity;
    std::printf("kelvane-sim: ready on %s; serial %u (shown as %s), firmware %u.%02u\n",
                instrument.description().c_str(), static_cast<unsigned>(identity.serial),
                sim::serialLabel(identity.serial).c_str(), identity.firmwareVersion & 0xFFu,
                (identity.firmwareVersion >> 8) & 0xFFu);
    std::fflush(stdout);

    std::uint64_t reported = 0;
    while (!stopRequested) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        if (instrument.updatesCompleted() == reported)
            continue;
        reported = instrument.updatesCompleted();
        std::printf("kelvane-sim: update complete\n");
        if (options.exitAfterUpdate)
            break;
        // Staying up for the next update: the summary so far.
        instrument.report(image.empty() ? nullptr : &image);
    }
    instrument.stop();
    bool exact = instrument.report(image.empty() ? nullptr : &image);
    if (options.exitAfterUpdate && reported == 0)
        exact = false;
    return exact ? 0 : 1;
}
