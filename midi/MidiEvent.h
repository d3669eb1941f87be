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

    // MIDI 1.0's SysEx status bytes.
    static constexpr std::uint8_t SysExStart = 0xF0;
    static constexpr std::uint8_t SysExEnd = 0xF7;

    // Whether event is a MidiEvent; if so, header takes its buffer (null when it has none). A
    // buffer that holds only a piece of a SysEx comes with nothing recorded.
    static bool take(QEvent* event, MIDIHDR*& header);

    // The received buffer. The receiver takes it by reading it and setting it to null, then
    // hands it to MidiPort::releaseInputBuffer (through DeviceLink::decodeReply). An event
    // destroyed while it still holds one frees the buffer itself, without any platform call.
    MIDIHDR* header;
};
