// Why an update or a preset exchange stopped before its end.
#pragma once

enum class StopReason {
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
