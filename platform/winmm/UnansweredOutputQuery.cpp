// The output's driver queries of a WinMM of ours that answers none of them (the fuzzers' inline
// WinMM, the benchmark's sink): the port takes the device name for its identity and knows no
// other writers.
#include "winmm/WinMM.h"

extern "C" {

MMRESULT WINAPI midiOutMessage(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR)
{
    return MMSYSERR_NOTSUPPORTED;
}

} // extern "C"
