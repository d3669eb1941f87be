// The rule Windows keeps for a device's capabilities record, in one place for every WinMM of this
// program: the caller's size says how much of the record it has room for. Windows copies that
// much (nothing for 0) and refuses only a missing record. And the answer to a query of a
// device's interface name, its size first.
#pragma once

#include "winmm/WinMM.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

namespace winmm_core
{

template <typename Caps> MMRESULT copyCaps(const Caps& caps, Caps* out, UINT size)
{
    if (out == nullptr)
        return MMSYSERR_INVALPARAM;
    std::memcpy(out, &caps, std::min<std::size_t>(size, sizeof(Caps)));
    return MMSYSERR_NOERROR;
}

// DRV_QUERYDEVICEINTERFACESIZE writes the bytes the name takes with its end into a ULONG at
// target; DRV_QUERYDEVICEINTERFACE copies the name there when size has room for it.
inline MMRESULT answerInterfaceQuery(const std::basic_string<WCHAR>& identity, UINT message,
                                     DWORD_PTR target, DWORD_PTR size)
{
    if (target == 0)
        return MMSYSERR_INVALPARAM;
    const std::size_t bytes = (identity.size() + 1) * sizeof(WCHAR);
    if (message == DRV_QUERYDEVICEINTERFACESIZE) {
        *reinterpret_cast<ULONG*>(target) = static_cast<ULONG>(bytes);
        return MMSYSERR_NOERROR;
    }
    if (size < bytes)
        return MMSYSERR_INVALPARAM;
    std::memcpy(reinterpret_cast<void*>(target), identity.c_str(), bytes);
    return MMSYSERR_NOERROR;
}

} // namespace winmm_core
