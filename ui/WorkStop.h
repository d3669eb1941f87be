// Why an update or a preset exchange stopped before its end, and what the user reads then: one
// text for each, for the window and the command line alike.
#pragma once

#include <QString>

namespace WorkStop
{

enum class Reason {
    Silent,          // nothing was taken as an answer for the give-up time
    OtherInstrument, // an identify reply gave another serial number or another transfer mode
    PortsGone,       // the instrument's ports went away
    SystemStopped,   // the MIDI system itself went away (the JACK server stopped)
    ByUser,          // Disconnect, or the window closed all the same
    OtherWriter,     // another program's port was connected to the instrument's input
};

// What ran when it stopped: the update, a preset exchange, or nothing.
enum class Work { Update, Presets, Nothing };

// writers: who the MIDI system said sends to the instrument beside us, for OtherWriter; the text
// leaves them out when they are not known.
QString text(Reason reason, Work work, const QString& writers = {});

} // namespace WorkStop
