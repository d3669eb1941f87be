/*
 * Picks the backend a test run uses: for ALSA it probes the sequencer device, otherwise it creates
 * a JackServer and takes over that server's problem text.
 */
#include "TestMidiSystem.h"

#include <unistd.h>

namespace testmidi
{

TestMidiSystem::TestMidiSystem(System system) : system_(system)
{
    if (system == System::Alsa) {
        if (access("/dev/snd/seq", R_OK | W_OK) != 0)
            problem_ = "no ALSA sequencer here (/dev/snd/seq); scripts/alsa-vm runs these tests "
                       "in a guest that has one";
        return;
    }
    jack_ = std::make_unique<testjack::JackServer>();
    problem_ = jack_->problem();
}

// Without a JACK server the process id tells runs apart.
std::string TestMidiSystem::label() const
{
    return jack_ ? jack_->name() : "alsa-" + std::to_string(getpid());
}

const char* systemName(System system)
{
    return system == System::Jack ? "Jack" : "Alsa";
}

const char* simOption(System system)
{
    return system == System::Jack ? "jack" : "alsa";
}

} // namespace testmidi
