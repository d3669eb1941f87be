// What kelvane-sim is told on its command line.
#pragma once

#include "SimulatedInstrument.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace simapp
{

enum class MidiApi { Auto, Alsa, Jack };

struct SimOptions {
    sim::SimulatedInstrument::Identity identity;
    sim::SimulatedInstrument::Faults faults;
    std::string portName = "Kelvane+ (simulated)";
    MidiApi api = MidiApi::Auto;
    // Bytes per second of the imitated link in each direction; 0 = as fast as the MIDI system.
    double bytesPerSecond = 0;
    // How late the replies of Faults::lateReplies come.
    std::chrono::milliseconds lateBy{3500};
    // How long after its reply a stale acceptance of Faults::staleAcceptances comes.
    std::chrono::milliseconds staleAfter{300};
    // How long the instrument erases before the replies of Faults::erasePauseEvery.
    std::chrono::milliseconds erasePause{0};
    // Once this many firmware blocks have been written, the ports close before the reply to the
    // last of them and open again vanishFor later, as an unplugged and replugged cable.
    std::optional<std::uint64_t> vanishAtBlock;
    std::chrono::milliseconds vanishFor{0};
    // After a whole image, the ports close for this long, as the instrument restarting on it.
    std::optional<std::chrono::milliseconds> restartPause;
    std::string imagePath;
    // What the image's name says it is (imageNameVersion): the version the instrument runs
    // after an update that left its flash equal to the image.
    std::optional<std::uint16_t> imageVersion;
    bool exitAfterUpdate = false;
    bool help = false;
    // The preset memory: from a raw file, or random from a seed; the pattern otherwise.
    std::string presetsPath;
    bool presetsSeeded = false;
    std::uint32_t presetsSeed = 0;
    // A raw preset memory the end report compares the instrument's with.
    std::string expectPresetsPath;
};

// False with a message in error when an option is unknown or its value unreadable.
bool parseOptions(int argc, char** argv, SimOptions& options, std::string& error);
const char* usage();
// The maker names an image after its version: "kvposV2_4.bin" is its 2.4, which the instrument
// reports as 2.40 (one minor digit counts tenths, two count hundredths). Nothing when the file's
// name carries no such mark.
std::optional<std::uint16_t> imageNameVersion(const std::string& path);
// What a usage error prints: what is wrong, and where to read more.
std::string usageError(const std::string& error);

} // namespace simapp
