// Carries one received input buffer from the platform's thread to the receiver's thread.
#pragma once

#include "winmm/WinMM.h"

#include <QEvent>

#include <cstdint>

class MidiEvent : public QEvent
{
public:
    static constexpr QEvent::Type EventType = QEvent::User; // 1000

    explicit MidiEvent(MIDIHDR* header);
    ~MidiEvent() override;
    MidiEvent(const MidiEvent&) = delete;
    MidiEvent& operator=(const MidiEvent&) = delete;

    // MIDI 1.0's SysEx status bytes, the bit every status byte has, and the first real-time
    // byte (F8 to FF may come between any two bytes, inside a SysEx too, and belong to no message).
    static constexpr std::uint8_t SysExStart = 0xF0;
    static constexpr std::uint8_t SysExEnd = 0xF7;
    static constexpr std::uint8_t StatusBit = 0x80;
    static constexpr std::uint8_t RealTimeFirst = 0xF8;

    // Whether event is a MidiEvent; if so, header takes its buffer (null when it has none). The
    // buffer then holds from its start only the last whole SysEx it received, real-time bytes
    // left out, or nothing recorded when it holds none: a piece of a longer one, or a frame that
    // another status byte cut short.
    static bool take(QEvent* event, MIDIHDR*& header);

    // The received buffer. The receiver takes it by reading it and setting it to null, then
    // hands it to MidiPort::releaseInputBuffer (through DeviceLink::decodeReply). An event
    // destroyed while it still holds one frees the buffer itself, without any platform call.
    MIDIHDR* header;
};
