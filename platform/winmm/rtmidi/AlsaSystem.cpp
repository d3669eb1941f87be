#include "AlsaSystem.h"

#include "ShownNames.h"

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
    // RtMidi's send blocks while the sequencer's pool is full.
    Admission admitNow(std::size_t) override { return Admission::Later; }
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

// A sequencer client lists every client's ports each time it is asked.
struct AlsaSystem::Lister {
    RtMidiErrors errors;
    std::unique_ptr<RtMidiIn> in;
    std::unique_ptr<RtMidiOut> out;
};

AlsaSystem::AlsaSystem() = default;
AlsaSystem::~AlsaSystem() = default;

std::vector<std::string> AlsaSystem::portNames(Direction direction) const
{
    if (!running()) {
        lister_.reset();
        return {};
    }
    if (lister_ == nullptr) {
        auto lister = std::make_unique<Lister>();
        lister->in = makeInput(*this, lister->errors);
        lister->out = makeOutput(*this, lister->errors);
        if (lister->in == nullptr || lister->out == nullptr)
            return {};
        lister_ = std::move(lister);
    }
    if (direction == Direction::Input)
        return winmm_rtmidi::portNames(*lister_->in);
    return winmm_rtmidi::portNames(*lister_->out);
}

} // namespace winmm_rtmidi
