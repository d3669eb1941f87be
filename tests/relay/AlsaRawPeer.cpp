/*
 * Sends raw MIDI bytes as single events from a sequencer client of its own. The client and its
 * port must be opened first; after that SysEx bytes go out untouched, while other messages pass
 * through an encoder.
 */
#include "AlsaRawPeer.h"

#include <alsa/asoundlib.h>

namespace testmidi
{

AlsaRawPeer::~AlsaRawPeer()
{
    if (encoder_ != nullptr)
        snd_midi_event_free(encoder_);
    if (seq_ != nullptr)
        snd_seq_close(seq_);
}

bool AlsaRawPeer::open(const std::string& clientName, const std::string& portName)
{
    if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_OUTPUT, 0) < 0) {
        seq_ = nullptr;
        return false;
    }
    snd_seq_set_client_name(seq_, clientName.c_str());
    port_ = snd_seq_create_simple_port(
        seq_, portName.c_str(), SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ,
        SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
    return port_ >= 0 && snd_midi_event_new(16, &encoder_) == 0;
}

bool AlsaRawPeer::send(const std::vector<std::uint8_t>& bytes)
{
    if (seq_ == nullptr || bytes.empty())
        return false;
    snd_seq_event_t event;
    snd_seq_ev_clear(&event);
    const std::uint8_t first = bytes.front();
    // A data byte first counts as the middle of a SysEx: 12 34 goes out as it stands, while 90 3C
    // 40 goes to the encoder.
    const bool sysEx = first == 0xF0 || first == 0xF7 || first < 0x80;
    if (sysEx) {
// alsa-lib's macro clears its length bits with a negative int.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wsign-conversion"
        snd_seq_ev_set_sysex(&event, static_cast<unsigned>(bytes.size()),
                             const_cast<std::uint8_t*>(bytes.data()));
#pragma GCC diagnostic pop
    } else {
        snd_midi_event_reset_encode(encoder_);
        // The bytes must make exactly one event. Two messages in one call leave bytes over, and an
        // unfinished one leaves the type at NONE; both return false with nothing sent.
        if (snd_midi_event_encode(encoder_, bytes.data(), static_cast<long>(bytes.size()),
                                  &event) != static_cast<long>(bytes.size()) ||
            event.type == SND_SEQ_EVENT_NONE)
            return false;
    }
    snd_seq_ev_set_source(&event, static_cast<unsigned char>(port_));
    snd_seq_ev_set_subs(&event);
    snd_seq_ev_set_direct(&event);
    // Output is direct, not queued, so the SysEx event may point into the caller's bytes.
    return snd_seq_event_output_direct(seq_, &event) >= 0;
}

} // namespace testmidi
