/*
 * Passes MIDI events from a named source client on to its own output port and puts a cut-off frame
 * before each SysEx reply that calls for one. Opening creates the output client, the input client
 * and the decoder, then subscribes to the source; only then can the loop run. The loop reads
 * events and sorts them: SysEx pieces are held until their first bytes tell which cut frame goes
 * first, other messages are decoded to bytes and sent. An empty string means success, anything
 * else is the error text.
 */
#include "CutFrameRelay.h"

#include "Wire.h"

#include <alsa/asoundlib.h>

#include <cerrno>
#include <memory>
#include <poll.h>

namespace cutrelay
{

namespace
{
// The longest channel or system message ALSA decodes from one event that is not SysEx.
constexpr std::size_t DecodedBytes = 16;
// How long one wait for input lasts before the stop flag is looked at again.
constexpr int PollMilliseconds = 200;

using ClientInfo = std::unique_ptr<snd_seq_client_info_t, decltype(&snd_seq_client_info_free)>;
using PortInfo = std::unique_ptr<snd_seq_port_info_t, decltype(&snd_seq_port_info_free)>;

std::string alsaError(const char* what, int code)
{
    return std::string(what) + ": " + snd_strerror(code);
}
} // namespace

CutFrameRelay::~CutFrameRelay()
{
    if (decoder_ != nullptr)
        snd_midi_event_free(decoder_);
    if (in_ != nullptr)
        snd_seq_close(in_);
}

std::string CutFrameRelay::open(const std::string& name, const std::string& source)
{
    if (!out_.open(name, name))
        return "the ALSA sequencer refused the client \"" + name + "\"";
    // Non-blocking, because run() reads until -EAGAIN and must then get back to its stop flag.
    if (const int code = snd_seq_open(&in_, "default", SND_SEQ_OPEN_INPUT, SND_SEQ_NONBLOCK);
        code < 0) {
        in_ = nullptr;
        return alsaError("the ALSA sequencer refused the input client", code);
    }
    snd_seq_set_client_name(in_, (name + " input").c_str());
    // Writable, but of no MIDI type and not for others to subscribe: nobody is to take it for an
    // output of the instrument.
    inPort_ = snd_seq_create_simple_port(in_, (name + " input").c_str(), SND_SEQ_PORT_CAP_WRITE, 0);
    if (inPort_ < 0)
        return alsaError("the ALSA sequencer refused the input port", inPort_);
    if (const int code = snd_midi_event_new(DecodedBytes, &decoder_); code < 0) {
        decoder_ = nullptr;
        return alsaError("no MIDI event decoder", code);
    }
    // Every decoded message with its status byte: the sending side takes a data byte first for
    // the middle of a SysEx message.
    snd_midi_event_no_status(decoder_, 1);
    return subscribe(source);
}

// Takes the first readable port of a client with exactly this name; a namesake without such a port
// is passed over.
std::string CutFrameRelay::subscribe(const std::string& source)
{
    ClientInfo client(nullptr, &snd_seq_client_info_free);
    PortInfo port(nullptr, &snd_seq_port_info_free);
    snd_seq_client_info_t* rawClient = nullptr;
    snd_seq_port_info_t* rawPort = nullptr;
    if (snd_seq_client_info_malloc(&rawClient) < 0 || snd_seq_port_info_malloc(&rawPort) < 0)
        return "out of memory";
    client.reset(rawClient);
    port.reset(rawPort);
    constexpr unsigned Readable = SND_SEQ_PORT_CAP_READ | SND_SEQ_PORT_CAP_SUBS_READ;
    // The query looks for the next higher number, so -1 starts before client 0; the ports below
    // start the same way.
    snd_seq_client_info_set_client(rawClient, -1);
    while (snd_seq_query_next_client(in_, rawClient) >= 0) {
        if (source != snd_seq_client_info_get_name(rawClient))
            continue;
        const int clientId = snd_seq_client_info_get_client(rawClient);
        snd_seq_port_info_set_client(rawPort, clientId);
        snd_seq_port_info_set_port(rawPort, -1);
        while (snd_seq_query_next_port(in_, rawPort) >= 0) {
            // Both bits are needed: a port that can be read but not subscribed to is no use here.
            if ((snd_seq_port_info_get_capability(rawPort) & Readable) != Readable)
                continue;
            const int portId = snd_seq_port_info_get_port(rawPort);
            if (const int code = snd_seq_connect_from(in_, inPort_, clientId, portId); code < 0)
                return alsaError(("cannot subscribe to \"" + source + "\"").c_str(), code);
            sourceAddress_ = std::to_string(clientId) + ":" + std::to_string(portId);
            return {};
        }
    }
    return "no ALSA sequencer client \"" + source + "\" with a readable port (is it running?)";
}

std::string CutFrameRelay::run(const volatile std::sig_atomic_t& stop)
{
    const int count = snd_seq_poll_descriptors_count(in_, POLLIN);
    std::vector<pollfd> descriptors(static_cast<std::size_t>(count));
    snd_seq_poll_descriptors(in_, descriptors.data(), static_cast<unsigned>(count), POLLIN);
    while (stop == 0) {
        // A signal that interrupts the wait is no error: the read below finds what there is, and
        // the loop then looks at stop.
        if (poll(descriptors.data(), descriptors.size(), PollMilliseconds) < 0 && errno != EINTR)
            return "waiting for input failed";
        snd_seq_event_t* event = nullptr;
        int code = 0;
        // Empties the input before the next wait; -EAGAIN is the normal way out.
        while ((code = snd_seq_event_input(in_, &event)) >= 0) {
            if (event != nullptr && !relay(*event))
                return "the ALSA sequencer refused an event";
        }
        // An overrun lost events: what reaches the updater would no longer be what was sent.
        if (code == -ENOSPC)
            return "input events were lost (the relay's input overran)";
        if (code != -EAGAIN)
            return alsaError("reading input failed", code);
    }
    // Pieces still held when the stop comes are sent, so a SysEx begun but not yet decided on is
    // not swallowed.
    return flushHeld() ? std::string() : "the ALSA sequencer refused an event";
}

bool CutFrameRelay::relay(const snd_seq_event& event)
{
    if (event.type == SND_SEQ_EVENT_SYSEX) {
        const auto* data = static_cast<const std::uint8_t*>(event.data.ext.ptr);
        // Copied, because the event's data lies in the sequencer library's input buffer, while a
        // piece may be held past the next read.
        return relaySysEx(Bytes(data, data + event.data.ext.len));
    }
    std::uint8_t bytes[DecodedBytes];
    snd_midi_event_reset_decode(decoder_);
    const long length = snd_midi_event_decode(decoder_, bytes, sizeof bytes, &event);
    // Events with no MIDI bytes, such as a port subscription notice, are dropped and count as
    // relayed.
    if (length <= 0)
        return true;
    // Any status byte but a real-time one ends a SysEx message: what is held of it goes first.
    const bool realTime = bytes[0] >= sim::wire::FirstRealTime;
    // A real-time byte may fall inside a SysEx, so it overtakes the held pieces and leaves them
    // held.
    return (realTime || flushHeld()) && out_.send(Bytes(bytes, bytes + length));
}

bool CutFrameRelay::relaySysEx(const Bytes& piece)
{
    if (piece.empty())
        return true;
    if (piece.front() == sim::wire::SysExStart) {
        // A new start while pieces are held means the earlier message broke off; it goes out as it
        // came, ahead of this one.
        if (!flushHeld())
            return false;
        start_.clear();
    } else if (held_.empty()) {
        // The start of this message has already gone out, so the rest follows piece by piece
        // without delay.
        return out_.send(piece);
    }
    held_.push_back(piece);
    start_.insert(start_.end(), piece.begin(), piece.end());
    // A message that ends early is decided on with what it has. If the first piece is F0 alone, it
    // waits; the next piece joins it in start_, but both stay separate in held_.
    if (start_.size() >= bytesToDecide() || piece.back() == sim::wire::SysExEnd)
        return flushHeld();
    return true;
}

// Sends the cut frame, if the start calls for one, and then the held pieces with their original
// boundaries. With nothing held it does nothing and succeeds, so callers need not check.
bool CutFrameRelay::flushHeld()
{
    if (held_.empty())
        return true;
    const Bytes cut = cutFrameBefore(start_);
    if (!cut.empty()) {
        if (!out_.send(cut))
            return false;
        ++cutFramesSent_;
    }
    bool sent = true;
    for (const Bytes& piece : held_)
        sent = sent && out_.send(piece);
    held_.clear();
    return sent;
}

} // namespace cutrelay
