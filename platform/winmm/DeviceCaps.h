// The rule Windows keeps for a device's capabilities record, in one place for every WinMM of this
// program: the caller's size says how much of the record it has room for. Windows copies that
// much (nothing for 0) and refuses only a missing record.
#pragma once

#include "winmm/WinMM.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace winmm_core
{

template <typename Caps> MMRESULT copyCaps(const Caps& caps, Caps* out, UINT size)
{
    if (out == nullptr)
        return MMSYSERR_INVALPARAM;
    std::memcpy(out, &caps, std::min<std::size_t>(size, sizeof(Caps)));
    return MMSYSERR_NOERROR;
}

} // namespace winmm_core
