// Cuts the bytes RtMidi delivers into the messages a MIDI 1.0 byte stream carries, as the
// Windows MIDI driver does for its input.
//
// RtMidi 5.0 joins a SysEx that lacks its F7 with whatever arrives next (on JACK and on ALSA),
// and the ALSA sequencer may hand a long SysEx over in several pieces. So the bytes of one
// RtMidi message are no message boundary: this state machine carries a SysEx across calls,
// ends one early at any status byte but a realtime one (the SysEx was cut off), lifts realtime
// bytes out of a SysEx in their place, and rebuilds channel messages under running status.
#pragma once

#include <cstddef>
#include <cstdint>

namespace winmm_rtmidi
{

class ByteStreamSplitter
{
public:
    class Sink
    {
    public:
        // A message other than SysEx: status and up to two data bytes, the status in the low byte.
        virtual void shortMessage(std::uint32_t packed) = 0;
        // The next bytes of the SysEx in progress; the first run begins with F0, a complete one
        // ends with F7.
        virtual void sysExBytes(const std::uint8_t* bytes, std::size_t count) = 0;
        // The SysEx in progress has ended: with its F7, or cut off by another status byte.
        virtual void sysExEnd(bool complete) = 0;

    protected:
        ~Sink() = default;
    };

    void feed(const std::uint8_t* bytes, std::size_t count, Sink& sink);
    // Forgets a message in progress without reporting it (the port was reset).
    void reset();
    bool inSysEx() const { return inSysEx_; }

private:
    std::size_t takeSysExRun(const std::uint8_t* bytes, std::size_t count, Sink& sink);
    void takeStatus(std::uint8_t status, Sink& sink);
    void takeData(std::uint8_t data, Sink& sink);
    void emit(Sink& sink);

    bool inSysEx_ = false;
    // The status of the message being assembled (0: none), and the one running status reuses.
    std::uint8_t status_ = 0;
    std::uint8_t running_ = 0;
    std::uint8_t data_[2] = {};
    int have_ = 0;
    int need_ = 0;
};

} // namespace winmm_rtmidi
