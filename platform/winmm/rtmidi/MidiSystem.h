// One MIDI system of the host (ALSA sequencer, JACK) behind one seam: whether it runs, which
// RtMidi back end reaches it, and a watch over it while one of its ports is open.
#pragma once

#include <rtmidi/RtMidi.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace winmm_rtmidi
{

// Every RtMidi client this layer creates is named so; its own ports never appear as devices.
extern const char* const ClientName;

enum class Direction { Input, Output };

class SystemWatch
{
public:
    virtual ~SystemWatch() = default;
    // False once the system has gone away (server stopped).
    virtual bool alive() const = 0;
    // Whether the port of this full name still exists on the system. Cheap enough per message.
    virtual bool portExists(const std::string& name) const = 0;
    // Blocks until a message of this many bytes can be handed to RtMidi without the system
    // dropping it; false when it never can (too large, system gone, cancel set).
    virtual bool waitToSend(std::size_t bytes, const std::atomic<bool>& cancel) = 0;
    // Whether such a message can be handed over now without waiting, and without RtMidi's send
    // blocking: Later where it might have to wait.
    enum class Admission { Now, Later, Never };
    virtual Admission admitNow(std::size_t bytes) = 0;
    // Returns once every process cycle that had begun when it was called has ended (at once on
    // a system without cycles, or one that is gone).
    virtual void settle() = 0;
    // The ports that write to the port of this full name, as "client:port", leaving out ours:
    // the one of the short name ownPort on a client of ours. False when the system cannot tell.
    virtual bool writersTo(const std::string& name, const std::string& ownPort,
                           std::vector<std::string>& writers) = 0;
};

class MidiSystem
{
public:
    virtual ~MidiSystem() = default;
    virtual const char* name() const = 0;
    virtual RtMidi::Api api() const = 0;
    // Asked before any RtMidi object of this system is made: RtMidi either throws or prints and
    // hangs about when the system is down.
    virtual bool running() const = 0;
    virtual std::unique_ptr<SystemWatch> watch() const = 0;
    // The ports a program can read from (Input) or write to (Output), as RtMidi names them, our
    // own included; none while the system is down. A window follows the system by asking every
    // second, and a JACK server can break when clients come and go that fast: so a look costs
    // each system as little as it allows. Not called concurrently.
    virtual std::vector<std::string> portNames(Direction direction) const = 0;
    // How a port of this full name is shown in the device lists; distinct gives a form that
    // tells it apart from any other port of the system with the same short name.
    virtual std::string shownName(const std::string& name, bool /*distinct*/) const { return name; }
    // Why the system, though running, refused the last client we asked it for, in its own
    // words; empty when it took it or was not there at all.
    virtual std::string refusal() const { return {}; }
    // Which of several servers of this system the ports are on; empty for a system there is
    // only one of per machine.
    virtual std::string server() const { return {}; }

    // The systems in the order their ports are numbered.
    static const std::vector<const MidiSystem*>& all();
};

// Records RtMidi's reports instead of letting it print or throw.
struct RtMidiErrors {
    std::atomic<bool> failed{false};
    static void record(RtMidiError::Type type, const std::string& text, void* self);
};

// Makes an RtMidi object of the given system with errors routed to errors; null when RtMidi
// throws (system down after all).
std::unique_ptr<RtMidiIn> makeInput(const MidiSystem& system, RtMidiErrors& errors);
std::unique_ptr<RtMidiOut> makeOutput(const MidiSystem& system, RtMidiErrors& errors);

// Ends an RtMidi object. Quirk: RtMidi's JACK back end unregisters its port and closes its client
// when destroyed, and libjack crashes doing so once the server has gone. So an object whose
// system has gone is never destroyed: it is kept, unclosed and silent, to the end of the
// process, and goes with it.
void endRtMidi(std::unique_ptr<RtMidiIn> rt, bool systemGone);
void endRtMidi(std::unique_ptr<RtMidiOut> rt, bool systemGone);

// Every port the object lists, in its order.
std::vector<std::string> portNames(RtMidi& rt);

// Where in the object's current port list the port of this name is; -1 when not listed.
int findPort(RtMidi& rt, const std::string& name);

} // namespace winmm_rtmidi
