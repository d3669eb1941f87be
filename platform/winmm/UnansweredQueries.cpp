// The input's driver queries and the error texts of a WinMM of ours that knows its devices by
// their names alone: the fuzzers' inline WinMM and the benchmark's sink. The port then falls
// back to the device name and to its own texts.
#include "winmm/WinMM.h"

extern "C" {

MMRESULT WINAPI midiInMessage(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR)
{
    return MMSYSERR_NOTSUPPORTED;
}

MMRESULT WINAPI midiOutGetErrorTextW(MMRESULT, WCHAR*, UINT)
{
    return MMSYSERR_BADERRNUM;
}

} // extern "C"
