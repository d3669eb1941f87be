// Why an update or a preset exchange stopped before its end, and what the user reads then: one
// text for each, for the window and the command line alike.
#pragma once

#include <QString>

#include <cstdint>

namespace WorkStop
{

enum class Reason {
    Silent,          // nothing was taken as an answer for the give-up time
    OtherInstrument, // an identify reply gave another serial number or another transfer mode
    PortsGone,       // the instrument's ports went away
    SystemStopped,   // the MIDI system itself went away (the JACK server stopped)
    ByUser,          // Disconnect, or the window closed all the same
    // Fences kept failing: replies came that answered no message of ours
    UnbalancedReplies,
    BlockRejected, // the instrument rejected one block too many times in a row
    OtherWriter,   // another program's port was connected to the instrument's input
};

// What ran when it stopped: the update, a preset exchange, or nothing.
enum class Work { Update, Presets, Nothing };

// What the text names beside the reason: the block's start in the image, for BlockRejected; who
// the MIDI system said sends to the instrument beside us, for OtherWriter (left out when not
// known).
struct Details {
    std::uint32_t blockAddress = 0;
    QString writers;
};

QString text(Reason reason, Work work, const Details& details = {});

} // namespace WorkStop
