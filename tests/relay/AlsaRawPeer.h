// A client of the kernel's ALSA sequencer that sends exact events, the way a MIDI cable's driver
// hands the sequencer what arrives: SysEx in pieces as they come, cut off or not. RtMidi's own
// ALSA output refuses an unfinished SysEx, so this talks to the sequencer itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct _snd_seq;
struct snd_midi_event;

namespace testmidi
{

class AlsaRawPeer
{
public:
    AlsaRawPeer() = default;
    ~AlsaRawPeer();
    AlsaRawPeer(const AlsaRawPeer&) = delete;
    AlsaRawPeer& operator=(const AlsaRawPeer&) = delete;

    // A client of this name with one readable port (named "raw" unless told); false when the
    // sequencer refuses.
    bool open(const std::string& clientName, const std::string& portName = "raw");
    // One event to every subscriber: bytes that start, carry on or end a SysEx (F0, data bytes
    // or F7 first) as a SysEx event of exactly these bytes, anything else as ALSA encodes it.
    bool send(const std::vector<std::uint8_t>& bytes);

private:
    _snd_seq* seq_ = nullptr;
    snd_midi_event* encoder_ = nullptr;
    int port_ = -1;
};

} // namespace testmidi
