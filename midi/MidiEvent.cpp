#include "MidiEvent.h"

#include "MidiPort.h"

#include <algorithm>

MidiEvent::MidiEvent(MIDIHDR* h) : QEvent(EventType), header(h) {}

MidiEvent::~MidiEvent()
{
    // Still holding the buffer means no receiver took it (the toolkit deletes events whose
    // receiver is gone); the port that could unprepare it may be gone too, so only free it.
    if (header != nullptr)
        MidiPort::freeBuffer(header);
}

namespace
{

struct Span {
    DWORD first = 0;
    DWORD last = 0;
    bool found = false;
};

// MIDI's rule: any status byte but a real-time one ends a SysEx. A frame cut short is thereby
// no message even where a later F7 closes the buffer (Wine joins a frame without its F7 to the
// next one in one buffer, and reports no error); a SysEx longer than a buffer arrives in several,
// none of them whole (Windows and Wine alike).
Span lastWholeSysEx(const std::uint8_t* data, DWORD recorded)
{
    Span whole;
    bool open = false;
    DWORD first = 0;
    for (DWORD i = 0; i < recorded; ++i) {
        const std::uint8_t byte = data[i];
        if (byte >= MidiEvent::RealTimeFirst || (byte & MidiEvent::StatusBit) == 0)
            continue;
        if (byte == MidiEvent::SysExEnd && open)
            whole = {first, i, true};
        open = byte == MidiEvent::SysExStart;
        first = i;
    }
    return whole;
}

// Moves the buffer's last whole SysEx to its start, without real-time bytes, and records only
// that; returns its length, 0 when there is none.
DWORD keepLastWholeSysEx(MIDIHDR& header)
{
    const DWORD recorded = std::min(header.dwBytesRecorded, header.dwBufferLength);
    if (header.lpData == nullptr)
        return 0;
    auto* data = reinterpret_cast<std::uint8_t*>(header.lpData);
    const Span whole = lastWholeSysEx(data, recorded);
    if (!whole.found)
        return 0;
    DWORD kept = 0;
    for (DWORD i = whole.first; i <= whole.last; ++i) {
        if (data[i] < MidiEvent::RealTimeFirst)
            data[kept++] = data[i];
    }
    return kept;
}

} // namespace

// On the receiver's thread: the platform's thread reads nothing of a message. A buffer without a
// whole one goes on empty rather than not at all, so it is still replaced and released.
bool MidiEvent::take(QEvent* event, MIDIHDR*& header)
{
    if (event->type() != EventType)
        return false;
    auto* midi = dynamic_cast<MidiEvent*>(event);
    if (midi == nullptr)
        return false;
    header = midi->header;
    midi->header = nullptr;
    if (header != nullptr)
        header->dwBytesRecorded = keepLastWholeSysEx(*header);
    return true;
}
