// A JACK server (jackd, or PipeWire's JACK), reached by RtMidi and watched through libjack.
#pragma once

#include "MidiSystem.h"

namespace winmm_rtmidi
{

class JackSystem : public MidiSystem
{
public:
    const char* name() const override { return "JACK"; }
    RtMidi::Api api() const override { return RtMidi::UNIX_JACK; }
    bool running() const override;
    std::unique_ptr<SystemWatch> watch() const override;
    std::vector<std::string> portNames(Direction direction) const override;
};

} // namespace winmm_rtmidi
