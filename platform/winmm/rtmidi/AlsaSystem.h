// The ALSA sequencer, as RtMidi reaches it (also what PipeWire offers through its ALSA bridge).
#pragma once

#include "MidiSystem.h"

namespace winmm_rtmidi
{

class AlsaSystem : public MidiSystem
{
public:
    const char* name() const override { return "ALSA"; }
    RtMidi::Api api() const override { return RtMidi::LINUX_ALSA; }
    bool running() const override;
    std::unique_ptr<SystemWatch> watch() const override;
    std::string shownName(const std::string& name, bool distinct) const override;
    std::vector<std::string> portNames(Direction direction) const override;
    AlsaSystem();
    ~AlsaSystem() override;

private:
    struct Lister;
    mutable std::unique_ptr<Lister> lister_;
};

} // namespace winmm_rtmidi
