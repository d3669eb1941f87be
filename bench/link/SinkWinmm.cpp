// A WinMM output that takes every message and hands it back at once: midiOutLongMsg counts the
// bytes and marks the message done (with MOM_DONE to a callback, where one was given) before it
// returns, so the port releases the message as it would after a real send, with no thread and no
// copy in between.
#include "winmm/WinMM.h"

#include <cstdint>

namespace
{

HMIDIOUT__ outputPort{};
DWORD_PTR outputCallback = 0;
DWORD_PTR outputInstance = 0;

using OutputCallback = void(CALLBACK*)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

} // namespace

std::uint64_t sinkBytes = 0;
std::uint64_t sinkMessages = 0;

extern "C" {

MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR, LPMIDIINCAPSW, UINT)
{
    return MMSYSERR_BADDEVICEID;
}
MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR, LPMIDIOUTCAPSW, UINT)
{
    return MMSYSERR_BADDEVICEID;
}
MMRESULT WINAPI midiInOpen(LPHMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD)
{
    return MMSYSERR_BADDEVICEID;
}
MMRESULT WINAPI midiInPrepareHeader(HMIDIIN, LPMIDIHDR, UINT)
{
    return MMSYSERR_INVALHANDLE;
}
MMRESULT WINAPI midiInAddBuffer(HMIDIIN, LPMIDIHDR, UINT)
{
    return MMSYSERR_INVALHANDLE;
}
MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN, LPMIDIHDR, UINT)
{
    return MMSYSERR_INVALHANDLE;
}
MMRESULT WINAPI midiInStart(HMIDIIN)
{
    return MMSYSERR_INVALHANDLE;
}
MMRESULT WINAPI midiInStop(HMIDIIN)
{
    return MMSYSERR_INVALHANDLE;
}
MMRESULT WINAPI midiInReset(HMIDIIN)
{
    return MMSYSERR_INVALHANDLE;
}
MMRESULT WINAPI midiInClose(HMIDIIN)
{
    return MMSYSERR_INVALHANDLE;
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT, DWORD_PTR callback, DWORD_PTR instance, DWORD)
{
    *handle = &outputPort;
    outputCallback = callback;
    outputInstance = instance;
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT, LPMIDIHDR header, UINT)
{
    header->dwFlags |= MHDR_PREPARED;
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT, LPMIDIHDR header, UINT)
{
    header->dwFlags &= ~static_cast<DWORD>(MHDR_PREPARED);
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT)
{
    sinkBytes += header->dwBufferLength;
    ++sinkMessages;
    header->dwFlags |= MHDR_DONE;
    if (outputCallback != 0)
        reinterpret_cast<OutputCallback>(outputCallback)(handle, MOM_DONE, outputInstance,
                                                         reinterpret_cast<DWORD_PTR>(header), 0);
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI midiOutReset(HMIDIOUT)
{
    return MMSYSERR_NOERROR;
}
MMRESULT WINAPI midiOutClose(HMIDIOUT)
{
    return MMSYSERR_NOERROR;
}
}
