#include "MidiEvent.h"

#include "MidiPort.h"

MidiEvent::MidiEvent(MIDIHDR* h) : QEvent(EventType), header(h) {}

MidiEvent::~MidiEvent()
{
    // Still holding the buffer means no receiver took it (the toolkit deletes events whose
    // receiver is gone); the port that could unprepare it may be gone too, so only free it.
    if (header != nullptr)
        MidiPort::freeBuffer(header);
}

bool MidiEvent::take(QEvent* event, MIDIHDR*& header)
{
    if (event->type() != EventType)
        return false;
    auto* midi = dynamic_cast<MidiEvent*>(event);
    if (midi == nullptr)
        return false;
    header = midi->header;
    midi->header = nullptr;
    return true;
}
