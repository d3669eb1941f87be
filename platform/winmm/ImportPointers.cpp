// The port is compiled against <mmsystem.h>, which declares the WinMM operations as imports from
// winmm.dll: the port calls them through the import pointers __imp_<name>. A program that links
// a stand-in (the tests' fake, the inline WinMM) instead of winmm needs those pointers too, aimed
// at the stand-in's definitions. Compiled with _WINMM_, so the names below are the stand-in's own
// functions, not imports.
#include "winmm/WinMM.h"

#define KELVANE_IMPORT_POINTER(name)                                                               \
    extern "C" decltype(&(name)) const __imp_##name;                                               \
    decltype(&(name)) const __imp_##name = &(name);

KELVANE_IMPORT_POINTER(midiInGetDevCapsW)
KELVANE_IMPORT_POINTER(midiOutGetDevCapsW)
KELVANE_IMPORT_POINTER(midiInMessage)
KELVANE_IMPORT_POINTER(midiOutMessage)
KELVANE_IMPORT_POINTER(midiOutGetErrorTextW)
KELVANE_IMPORT_POINTER(midiInOpen)
KELVANE_IMPORT_POINTER(midiInPrepareHeader)
KELVANE_IMPORT_POINTER(midiInAddBuffer)
KELVANE_IMPORT_POINTER(midiInUnprepareHeader)
KELVANE_IMPORT_POINTER(midiInStart)
KELVANE_IMPORT_POINTER(midiInStop)
KELVANE_IMPORT_POINTER(midiInReset)
KELVANE_IMPORT_POINTER(midiInClose)
KELVANE_IMPORT_POINTER(midiOutOpen)
KELVANE_IMPORT_POINTER(midiOutPrepareHeader)
KELVANE_IMPORT_POINTER(midiOutUnprepareHeader)
KELVANE_IMPORT_POINTER(midiOutLongMsg)
KELVANE_IMPORT_POINTER(midiOutReset)
KELVANE_IMPORT_POINTER(midiOutClose)
