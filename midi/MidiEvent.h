// Carries one received input buffer from the platform's thread to the receiver's thread.
#pragma once

#include "winmm/WinMM.h"

#include <QEvent>

class MidiEvent : public QEvent {
public:
    static constexpr QEvent::Type EventType = QEvent::User; // 1000

    explicit MidiEvent(MIDIHDR* header);
    ~MidiEvent() override;

    // Not owned: the receiver hands it back to MidiPort::releaseInputBuffer.
    MIDIHDR* header;
};
