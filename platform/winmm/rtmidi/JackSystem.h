// A JACK server (jackd, or PipeWire's JACK), reached by RtMidi and watched through libjack.
#pragma once

#include "MidiSystem.h"

#include <jack/types.h>

#include <mutex>
#include <string>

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
    std::string refusal() const override;
    std::string server() const override;

private:
    jack_client_t* open(const char* suffix) const;
    // Under the lister's lock.
    jack_client_t* listClient() const;

    mutable std::mutex mutex_;
    mutable std::string refusal_;
};

} // namespace winmm_rtmidi
