// The WinMM calls of the port, wrapped at link time (-Wl,--wrap) so that what the test double
// allocates inside them is not counted as the program's.
#include "HeapCounter.h"

#include "winmm/WinMM.h"

#define KELVANE_PLATFORM_SCOPE(name, Handle)                                                       \
    MMRESULT WINAPI __real_##name(Handle handle, LPMIDIHDR header, UINT size);                     \
    MMRESULT WINAPI __wrap_##name(Handle handle, LPMIDIHDR header, UINT size)                      \
    {                                                                                              \
        heapcount::PlatformScope scope;                                                            \
        return __real_##name(handle, header, size);                                                \
    }

extern "C" {
KELVANE_PLATFORM_SCOPE(midiOutPrepareHeader, HMIDIOUT)
KELVANE_PLATFORM_SCOPE(midiOutLongMsg, HMIDIOUT)
KELVANE_PLATFORM_SCOPE(midiOutUnprepareHeader, HMIDIOUT)
KELVANE_PLATFORM_SCOPE(midiInPrepareHeader, HMIDIIN)
KELVANE_PLATFORM_SCOPE(midiInAddBuffer, HMIDIIN)
KELVANE_PLATFORM_SCOPE(midiInUnprepareHeader, HMIDIIN)
}
