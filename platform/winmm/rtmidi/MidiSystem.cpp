/*
 * Lists the host's MIDI systems and makes, searches and retires the RtMidi objects that reach
 * them. A device makes its object while the system runs, finds its port's index by name, and
 * finally hands the object back, saying whether the system has gone. That flag decides between
 * destroying and keeping it.
 */
#include "MidiSystem.h"

#include "AlsaSystem.h"
#include "JackSystem.h"

#include <mutex>

namespace winmm_rtmidi
{

const char* const ClientName = "Kelvane+ Update";

const std::vector<const MidiSystem*>& MidiSystem::all()
{
    static const AlsaSystem alsa;
    static const JackSystem jack;
    static const std::vector<const MidiSystem*> systems{&alsa, &jack};
    return systems;
}

// Only ever sets the flag, so one failure stays visible through later calls that succeed.
void RtMidiErrors::record(RtMidiError::Type type, const std::string&, void* self)
{
    // Debug warnings are chatter; everything else means the call did not do its work.
    if (type != RtMidiError::DEBUG_WARNING)
        static_cast<RtMidiErrors*>(self)->failed = true;
}

template <typename T> static std::unique_ptr<T> make(const MidiSystem& system, RtMidiErrors& errors)
{
    if (!system.running())
        return nullptr;
    try {
        auto rt = std::make_unique<T>(system.api(), ClientName);
        // Set only once the object exists, so an error in its constructor still throws and is
        // caught below.
        rt->setErrorCallback(&RtMidiErrors::record, &errors);
        return rt;
    } catch (const RtMidiError&) {
        return nullptr;
    }
}

std::unique_ptr<RtMidiIn> makeInput(const MidiSystem& system, RtMidiErrors& errors)
{
    return make<RtMidiIn>(system, errors);
}

std::unique_ptr<RtMidiOut> makeOutput(const MidiSystem& system, RtMidiErrors& errors)
{
    return make<RtMidiOut>(system, errors);
}

template <typename T> static void end(std::unique_ptr<T> rt, bool systemGone)
{
    // With the system still there, rt is destroyed on return, being owned by this parameter.
    if (!rt || !systemGone)
        return;
    static std::mutex mutex;
    // Never destroyed, since its destructor would end them after all, at exit.
    static auto* const kept = new std::vector<std::unique_ptr<T>>;
    std::lock_guard<std::mutex> lock(mutex);
    kept->push_back(std::move(rt));
}

void endRtMidi(std::unique_ptr<RtMidiIn> rt, bool systemGone)
{
    end(std::move(rt), systemGone);
}

void endRtMidi(std::unique_ptr<RtMidiOut> rt, bool systemGone)
{
    end(std::move(rt), systemGone);
}

std::vector<std::string> portNames(RtMidi& rt)
{
    std::vector<std::string> names;
    const unsigned count = rt.getPortCount();
    for (unsigned i = 0; i < count; ++i)
        names.push_back(rt.getPortName(i));
    return names;
}

int findPort(RtMidi& rt, const std::string& name)
{
    const unsigned count = rt.getPortCount();
    for (unsigned i = 0; i < count; ++i) {
        // Of two ports with the same name the first wins; the index holds only until the list
        // changes.
        if (rt.getPortName(i) == name)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace winmm_rtmidi
