// What kelvane-sim is told on its command line.
#pragma once

#include "SimulatedInstrument.h"

#include <cstdint>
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
    std::string imagePath;
    bool exitAfterUpdate = false;
    bool help = false;
};

// False with a message in error when an option is unknown or its value unreadable.
bool parseOptions(int argc, char** argv, SimOptions& options, std::string& error);
const char* usage();

} // namespace simapp
