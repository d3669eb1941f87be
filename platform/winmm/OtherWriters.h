// A driver query of our own on an open output handle: who else writes to the port the output is
// connected to, as the MIDI system knows it. midiOutMessage(handle, QueryOtherWriters, record,
// sizeof record). Its number lies in the range Windows keeps for the system's own driver
// messages, next to DRV_QUERYDEVICEINTERFACE, where no driver acts on one it does not know.
//
// A system that does not tell refuses the message or leaves count as it was (unknown): Windows,
// where a device in use does not open a second time, may answer so, and the caller then knows
// of no other writer.
#pragma once

#include "winmm/WinMM.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

constexpr UINT QueryOtherWriters = DRV_RESERVED + 0x0400;

// count before any answer.
constexpr DWORD OtherWritersUnknown = 0xFFFFFFFF;
// Room for the names, in UTF-16 units.
constexpr unsigned OtherWriterNamesLength = 1024;

#pragma pack(push, 1)
struct OtherWriters {
    // How many writers besides the caller's own output port.
    DWORD count;
    // As many of their names as fit, each ended by a 0, the list by one more; a name that does
    // not fit whole is cut.
    WCHAR names[OtherWriterNamesLength];
};
#pragma pack(pop)

namespace winmm_core
{

// The answer as a system writes it: every writer counted, names cut to what fits.
inline void fillOtherWriters(const std::vector<std::basic_string<WCHAR>>& writers,
                             OtherWriters& record)
{
    record.count = static_cast<DWORD>(writers.size());
    std::size_t at = 0;
    // Room for each name's terminator and the list's.
    constexpr std::size_t last = OtherWriterNamesLength - 1;
    for (const std::basic_string<WCHAR>& name : writers) {
        if (at + 1 >= last)
            break;
        const std::size_t length = std::min(name.size(), last - at - 1);
        std::copy_n(name.begin(), length, record.names + at);
        at += length;
        record.names[at++] = 0;
    }
    record.names[at] = 0;
}

// The names as the caller reads them; one empty name for each writer whose name did not fit.
inline std::vector<std::basic_string<WCHAR>> readOtherWriters(const OtherWriters& record)
{
    std::vector<std::basic_string<WCHAR>> writers;
    // No system has that many; a driver that wrote such a count wrote nothing we can read.
    if (record.count > OtherWriterNamesLength)
        return writers;
    std::size_t at = 0;
    while (writers.size() < record.count && at < OtherWriterNamesLength && record.names[at] != 0) {
        const WCHAR* name = record.names + at;
        const WCHAR* const end = record.names + OtherWriterNamesLength;
        const WCHAR* const stop = std::find(name, end, WCHAR{0});
        writers.emplace_back(name, stop);
        at = static_cast<std::size_t>(stop - record.names) + 1;
    }
    writers.resize(record.count);
    return writers;
}

} // namespace winmm_core
