// The ports of every running MIDI system as WinMM device numbers: inputs are the ports a
// program can read from, outputs those it can write to; ALSA's first, then JACK's, each in the
// order RtMidi lists them.
#pragma once

#include "MidiSystem.h"

#include <string>
#include <vector>

namespace winmm_rtmidi
{

struct PortRef {
    const MidiSystem* system = nullptr;
    std::string name;  // the system's full name, as RtMidi lists it; opening looks it up
    std::string shown; // what the device list shows
};

class PortDirectory
{
public:
    // The port behind a device number. A name query for device 0 (how every enumeration
    // starts) takes a fresh look at the systems; everything else uses the list of the last
    // look, so an enumeration sees one consistent list and an open finds, by name, the port the
    // user picked from it.
    static bool lookup(Direction direction, unsigned device, bool nameQuery, PortRef& port);
    // Whether the last look in this direction found no MIDI system at all: none running, or a
    // running one that refused us (refusal then gets its words).
    static bool absent(Direction direction, std::string& refusal);
};

} // namespace winmm_rtmidi
