// An ALSA sequencer client between the simulated instrument's output and the updater's input:
// it forwards every event unchanged (SysEx pieces as they come), and before each whole reply of
// the instrument it sends a cut frame (CutFrame.h). Both go out from one port, since Wine's ALSA
// driver takes input events by their source address only.
#pragma once

#include "AlsaRawPeer.h"
#include "CutFrame.h"

#include <csignal>
#include <cstdint>
#include <string>
#include <vector>

struct _snd_seq;
struct snd_midi_event;
struct snd_seq_event;

namespace cutrelay
{

class CutFrameRelay
{
public:
    CutFrameRelay() = default;
    ~CutFrameRelay();
    CutFrameRelay(const CutFrameRelay&) = delete;
    CutFrameRelay& operator=(const CutFrameRelay&) = delete;

    // The readable port under this name, subscribed to the first readable port of the client
    // named source; what failed otherwise.
    std::string open(const std::string& name, const std::string& source);
    // Relays until stop is set; what failed, if the sequencer did.
    std::string run(const volatile std::sig_atomic_t& stop);
    std::uint64_t cutFramesSent() const { return cutFramesSent_; }
    // "client:port" of the source subscribed to.
    const std::string& sourceAddress() const { return sourceAddress_; }

private:
    std::string subscribe(const std::string& source);
    bool relay(const snd_seq_event& event);
    bool relaySysEx(const Bytes& piece);
    bool flushHeld();

    testmidi::AlsaRawPeer out_;
    _snd_seq* in_ = nullptr;
    snd_midi_event* decoder_ = nullptr;
    int inPort_ = -1;
    std::string sourceAddress_;
    // The first pieces of a SysEx message, held until enough of it is known to pick its cut frame.
    std::vector<Bytes> held_;
    Bytes start_;
    std::uint64_t cutFramesSent_ = 0;
};

} // namespace cutrelay
