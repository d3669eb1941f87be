// kelvane-cut-frame-relay: stands between kelvane-sim's output and the updater's input on the
// ALSA sequencer and sends a frame without its F7 before each of the instrument's replies, which
// kelvane-sim cannot do itself there (RtMidi's ALSA output refuses an unfinished SysEx).
//   kelvane-cut-frame-relay SOURCE-CLIENT
// Ready once subscribed; SIGINT or SIGTERM ends it with its count.
#include "CutFrameRelay.h"

#include <csignal>
#include <cstdio>
#include <string>

namespace
{
constexpr const char* RelayName = "Kelvane+ (cut frames)";

volatile std::sig_atomic_t stopped = 0;

void stop(int)
{
    stopped = 1;
}

// Without SA_RESTART, so that a wait for input ends at once.
void stopOn(int signalNumber)
{
    struct sigaction action = {};
    action.sa_handler = stop;
    sigemptyset(&action.sa_mask);
    sigaction(signalNumber, &action, nullptr);
}

int failed(const std::string& what)
{
    std::fprintf(stderr, "kelvane-cut-frame-relay: %s\n", what.c_str());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
        return failed("usage: kelvane-cut-frame-relay SOURCE-CLIENT (the instrument's client "
                      "name, e.g. \"Kelvane+ (simulated)\")");
    stopOn(SIGINT);
    stopOn(SIGTERM);
    cutrelay::CutFrameRelay relay;
    if (const std::string error = relay.open(RelayName, argv[1]); !error.empty())
        return failed(error);
    std::printf("kelvane-cut-frame-relay: ready on \"%s\", relaying %s\n", RelayName,
                relay.sourceAddress().c_str());
    std::fflush(stdout);
    const std::string error = relay.run(stopped);
    std::printf("cut frames sent: %llu\n", static_cast<unsigned long long>(relay.cutFramesSent()));
    std::fflush(stdout);
    return error.empty() ? 0 : failed(error);
}
