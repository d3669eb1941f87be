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

// A SysEx longer than a buffer arrives in several, each handed back full, and one longer than all
// queued buffers loses its rest (Windows and Wine alike); only a buffer from F0 to F7 is a message.
bool holdsWholeSysEx(const MIDIHDR& header)
{
    const DWORD recorded = std::min(header.dwBytesRecorded, header.dwBufferLength);
    if (recorded == 0 || header.lpData == nullptr)
        return false;
    const auto* data = reinterpret_cast<const std::uint8_t*>(header.lpData);
    return data[0] == MidiEvent::SysExStart && data[recorded - 1] == MidiEvent::SysExEnd;
}

} // namespace

// On the receiver's thread: the platform's thread reads nothing of a message. A piece goes on
// empty rather than not at all, so its buffer is still replaced and released.
bool MidiEvent::take(QEvent* event, MIDIHDR*& header)
{
    if (event->type() != EventType)
        return false;
    auto* midi = dynamic_cast<MidiEvent*>(event);
    if (midi == nullptr)
        return false;
    header = midi->header;
    midi->header = nullptr;
    if (header != nullptr && !holdsWholeSysEx(*header))
        header->dwBytesRecorded = 0;
    return true;
}
