// The rules Windows keeps for the MIDI headers of one open device and for closing it, in one
// place for every WinMM of this program (the RtMidi layer, the tests' fake, the fuzzers' inline
// one), so the port is tested against the rules it meets in production. Not thread-safe: the
// owner's lock guards it.
#pragma once

#include "winmm/WinMM.h"

#include <cstddef>
#include <map>

namespace winmm_core
{

// The checks of every header operation before the device is asked. Windows refuses a record
// size smaller than MIDIHDR with MMSYSERR_INVALPARAM and accepts a larger one.
inline MMRESULT checkHeader(const MIDIHDR* header, UINT size)
{
    if (header == nullptr || size < sizeof(MIDIHDR))
        return MMSYSERR_INVALPARAM;
    return MMSYSERR_NOERROR;
}

class HeaderBook
{
public:
    // Windows refuses a header without data (MMSYSERR_INVALPARAM). An empty buffer is refused
    // too: no message fits in it and no input can be recorded into it.
    MMRESULT prepare(MIDIHDR* header)
    {
        if (header->lpData == nullptr || header->dwBufferLength == 0)
            return MMSYSERR_INVALPARAM;
        const auto it = queued_.find(header);
        if (it != queued_.end() && it->second)
            return MIDIERR_STILLPLAYING;
        queued_[header] = false;
        header->dwFlags |= MHDR_PREPARED;
        return MMSYSERR_NOERROR;
    }

    MMRESULT unprepare(MIDIHDR* header)
    {
        const auto it = queued_.find(header);
        // A header this device never prepared is not ours to touch.
        if (it == queued_.end())
            return MMSYSERR_INVALPARAM;
        if (it->second)
            return MIDIERR_STILLPLAYING;
        queued_.erase(it);
        header->dwFlags &= ~static_cast<DWORD>(MHDR_PREPARED);
        return MMSYSERR_NOERROR;
    }

    // midiInAddBuffer and midiOutLongMsg: Windows answers MIDIERR_UNPREPARED for a header not
    // prepared and MIDIERR_STILLPLAYING for one still queued.
    MMRESULT queue(MIDIHDR* header)
    {
        const auto it = queued_.find(header);
        if (it == queued_.end())
            return MIDIERR_UNPREPARED;
        if (it->second)
            return MIDIERR_STILLPLAYING;
        it->second = true;
        header->dwFlags = (header->dwFlags & ~static_cast<DWORD>(MHDR_DONE)) | MHDR_INQUEUE;
        return MMSYSERR_NOERROR;
    }

    // The device hands the header back (filled, sent, or returned by a reset).
    void done(MIDIHDR* header)
    {
        header->dwFlags = (header->dwFlags & ~static_cast<DWORD>(MHDR_INQUEUE)) | MHDR_DONE;
        const auto it = queued_.find(header);
        if (it != queued_.end())
            it->second = false;
    }

    // Windows refuses to close a device that still holds buffers (MIDIERR_STILLPLAYING): the
    // caller resets it first, which hands them all back.
    MMRESULT close() const { return queued() == 0 ? MMSYSERR_NOERROR : MIDIERR_STILLPLAYING; }

    std::size_t prepared() const { return queued_.size(); }

    std::size_t queued() const
    {
        std::size_t n = 0;
        for (const auto& entry : queued_)
            n += entry.second ? 1 : 0;
        return n;
    }

private:
    std::map<MIDIHDR*, bool> queued_;
};

} // namespace winmm_core
