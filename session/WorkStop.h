// Why an update or a preset exchange stopped before its end, and what the user reads then: one
// text for each, for the window and the command line alike.
#pragma once

#include "StopReason.h"

#include <QString>

#include <cstdint>

namespace WorkStop
{

using Reason = StopReason;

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
