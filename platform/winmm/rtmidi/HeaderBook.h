// Which headers a device has prepared and which of them it holds queued, with the WinMM results
// and header flags that go with each step. The device's own lock guards it.
#pragma once

#include "winmm/WinMM.h"

#include <map>

namespace winmm_rtmidi
{

class HeaderBook
{
public:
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

    void done(MIDIHDR* header)
    {
        header->dwFlags = (header->dwFlags & ~static_cast<DWORD>(MHDR_INQUEUE)) | MHDR_DONE;
        queued_[header] = false;
    }

private:
    std::map<MIDIHDR*, bool> queued_;
};

} // namespace winmm_rtmidi
