#include "AlsaSystem.h"

#include "PortNames.h"

#include <unistd.h>

namespace winmm_rtmidi
{

namespace
{

// The kernel sequencer buffers and paces what it is given, and a port that vanishes shows in
// the port list; the device checks that list itself, so the watch has nothing to add.
class AlsaWatch : public SystemWatch
{
public:
    bool alive() const override { return true; }
    bool portExists(const std::string&) const override { return true; }
    bool waitToSend(std::size_t, const std::atomic<bool>& cancel) override { return !cancel; }
    void settle() override {}
};

} // namespace

bool AlsaSystem::running() const
{
    // RtMidi 5.0 prints to stderr and throws when the sequencer cannot be opened; asking the
    // device node first keeps a machine without the sequencer quiet.
    return access("/dev/snd/seq", R_OK | W_OK) == 0;
}

std::unique_ptr<SystemWatch> AlsaSystem::watch() const
{
    return std::make_unique<AlsaWatch>();
}

std::string AlsaSystem::shownName(const std::string& name, bool distinct) const
{
    return alsaShownName(name, distinct);
}

} // namespace winmm_rtmidi
