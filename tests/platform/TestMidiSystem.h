// The MIDI system a real-MIDI test runs on: a private JACK server it starts itself, or the
// kernel's ALSA sequencer, which must be there already (scripts/alsa-vm boots a guest with one).
#pragma once

#include "JackServer.h"

#include <memory>
#include <ostream>
#include <string>

namespace testmidi
{

enum class System { Jack, Alsa };

class TestMidiSystem
{
public:
    explicit TestMidiSystem(System system);

    System system() const { return system_; }
    // Why the tests cannot run on it; empty when they can.
    const std::string& problem() const { return problem_; }
    bool ready() const { return problem_.empty(); }
    // Tells this run's files apart from another's.
    std::string label() const;
    // The private JACK server; null on ALSA.
    testjack::JackServer* jack() const { return jack_.get(); }

private:
    System system_;
    std::string problem_;
    std::unique_ptr<testjack::JackServer> jack_;
};

// "Jack", "Alsa", for test names.
const char* systemName(System system);
// kelvane-sim's --midi for it.
const char* simOption(System system);
// For GoogleTest's names of parameterised tests.
inline void PrintTo(System system, std::ostream* out)
{
    *out << systemName(system);
}

} // namespace testmidi
