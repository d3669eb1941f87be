// Compile-time check that the WinMM declarations the port is written against have the shape of
// 64-bit Windows' own. Compiled twice by scripts/cross-build-windows: with MinGW-w64 against the
// system's <mmsystem.h>, and with the host compiler against our declarations. Nothing here runs.
#include "winmm/WinMM.h"

#include <cstddef>
#include <type_traits>

namespace
{

// Tests the shape of a type, not its identity, so each set of headers may build it from a
// different basic type. Signedness counts as well as size, since a signed type of the same width
// would widen and compare differently.
template <typename T, std::size_t Size>
constexpr bool isUnsignedOfSize = std::is_integral_v<T>&& std::is_unsigned_v<T> &&
                                  sizeof(T) == Size;

// Windows is LLP64: DWORD stays 32-bit where pointers and the _PTR types are 64-bit.
static_assert(isUnsignedOfSize<BYTE, 1>, "BYTE");
static_assert(isUnsignedOfSize<WORD, 2>, "WORD");
// A declaration as unsigned long meets this on Windows but fails with a host compiler whose long
// has 8 bytes.
static_assert(isUnsignedOfSize<DWORD, 4>, "DWORD");
static_assert(isUnsignedOfSize<UINT, 4>, "UINT");
// A 32-bit build stops here, since its pointer-sized integers have 4 bytes.
static_assert(isUnsignedOfSize<UINT_PTR, 8>, "UINT_PTR");
static_assert(isUnsignedOfSize<DWORD_PTR, 8>, "DWORD_PTR");
// A 4-byte wchar_t, as some hosts have, would fail here and would also shift the fields after
// szPname in both capability records.
static_assert(sizeof(WCHAR) == 2 && std::is_unsigned_v<WCHAR>, "WCHAR is one UTF-16 unit");
// An exact match, not just an equal size: the function types compared further down are spelled
// with these aliases.
static_assert(std::is_same_v<MMRESULT, UINT>, "MMRESULT");
static_assert(std::is_same_v<MMVERSION, UINT>, "MMVERSION");
static_assert(std::is_same_v<LPSTR, char*>, "LPSTR");

// Handles: pointers to opaque structures, one distinct type per direction.
static_assert(std::is_pointer_v<HMIDIIN> && std::is_class_v<std::remove_pointer_t<HMIDIIN>>,
              "HMIDIIN");
static_assert(std::is_pointer_v<HMIDIOUT> && std::is_class_v<std::remove_pointer_t<HMIDIOUT>>,
              "HMIDIOUT");
static_assert(!std::is_convertible_v<HMIDIIN, HMIDIOUT>, "input and output handles differ");
static_assert(!std::is_convertible_v<HMIDIOUT, HMIDIIN>, "input and output handles differ");
static_assert(std::is_same_v<LPHMIDIIN, HMIDIIN*>, "LPHMIDIIN");
static_assert(std::is_same_v<LPHMIDIOUT, HMIDIOUT*>, "LPHMIDIOUT");
static_assert(std::is_same_v<LPMIDIHDR, MIDIHDR*>, "LPMIDIHDR");
static_assert(std::is_same_v<LPMIDIINCAPSW, MIDIINCAPSW*>, "LPMIDIINCAPSW");
static_assert(std::is_same_v<LPMIDIOUTCAPSW, MIDIOUTCAPSW*>, "LPMIDIOUTCAPSW");

#define KELVANE_FIELD(Record, field, Type, offset)                                                 \
    static_assert(std::is_same_v<decltype(Record::field), Type>, #Record "::" #field " type");     \
    static_assert(offsetof(Record, field) == (offset), #Record "::" #field " offset")

// The multimedia records are byte-packed, so MIDIHDR::lpNext sits unaligned at 28.
static_assert(MAXPNAMELEN == 32, "MAXPNAMELEN");
// With natural alignment lpNext would move to 32 and the record would grow to 120 bytes, so
// declarations without the packing fail here.
static_assert(sizeof(MIDIHDR) == 112 && alignof(MIDIHDR) == 1, "MIDIHDR size and packing");
KELVANE_FIELD(MIDIHDR, lpData, LPSTR, 0);
KELVANE_FIELD(MIDIHDR, dwBufferLength, DWORD, 8);
KELVANE_FIELD(MIDIHDR, dwBytesRecorded, DWORD, 12);
KELVANE_FIELD(MIDIHDR, dwUser, DWORD_PTR, 16);
KELVANE_FIELD(MIDIHDR, dwFlags, DWORD, 24);
KELVANE_FIELD(MIDIHDR, lpNext, MIDIHDR*, 28);
KELVANE_FIELD(MIDIHDR, reserved, DWORD_PTR, 36);
KELVANE_FIELD(MIDIHDR, dwOffset, DWORD, 44);
// Eight elements of 8 bytes from offset 48 end at 112, the record's full size, so no padding
// follows.
KELVANE_FIELD(MIDIHDR, dwReserved, DWORD_PTR[8], 48);

// The size is 2 + 2 + 4 + 64 + 4 = 76, and natural alignment would give the same figure. Only the
// alignof test shows that the record is packed.
static_assert(sizeof(MIDIINCAPSW) == 76 && alignof(MIDIINCAPSW) == 1, "MIDIINCAPSW");
KELVANE_FIELD(MIDIINCAPSW, wMid, WORD, 0);
KELVANE_FIELD(MIDIINCAPSW, wPid, WORD, 2);
KELVANE_FIELD(MIDIINCAPSW, vDriverVersion, MMVERSION, 4);
KELVANE_FIELD(MIDIINCAPSW, szPname, WCHAR[32], 8);
KELVANE_FIELD(MIDIINCAPSW, dwSupport, DWORD, 72);

// The first four fields lie as in MIDIINCAPSW; four WORDs from 72 then put dwSupport at 80 and the
// end at 84.
static_assert(sizeof(MIDIOUTCAPSW) == 84 && alignof(MIDIOUTCAPSW) == 1, "MIDIOUTCAPSW");
KELVANE_FIELD(MIDIOUTCAPSW, wMid, WORD, 0);
KELVANE_FIELD(MIDIOUTCAPSW, wPid, WORD, 2);
KELVANE_FIELD(MIDIOUTCAPSW, vDriverVersion, MMVERSION, 4);
KELVANE_FIELD(MIDIOUTCAPSW, szPname, WCHAR[32], 8);
KELVANE_FIELD(MIDIOUTCAPSW, wTechnology, WORD, 72);
KELVANE_FIELD(MIDIOUTCAPSW, wVoices, WORD, 74);
KELVANE_FIELD(MIDIOUTCAPSW, wNotes, WORD, 76);
KELVANE_FIELD(MIDIOUTCAPSW, wChannelMask, WORD, 78);
KELVANE_FIELD(MIDIOUTCAPSW, dwSupport, DWORD, 80);

#undef KELVANE_FIELD

// The wide type lets constants of differing types share one table. Braces refuse narrowing, so a
// negative constant wouldn't compile.
struct Constant {
    unsigned long long value;
    unsigned long long expected;
};

// The expected values are written out as numbers, so a wrong definition in the header can't agree
// with itself. A constant added to the declarations is checked only once it has a row here.
constexpr Constant constants[] = {
    {MMSYSERR_NOERROR, 0},
    {MMSYSERR_ERROR, 1},
    {MMSYSERR_BADDEVICEID, 2},
    {MMSYSERR_ALLOCATED, 4},
    {MMSYSERR_INVALHANDLE, 5},
    {MMSYSERR_NODRIVER, 6},
    {MMSYSERR_NOMEM, 7},
    {MMSYSERR_INVALPARAM, 11},
    {MIDIERR_UNPREPARED, 64},
    {MIDIERR_STILLPLAYING, 65},
    {MIDIERR_NOTREADY, 67},
    {CALLBACK_NULL, 0},
    {CALLBACK_FUNCTION, 0x30000},
    {MHDR_DONE, 1},
    {MHDR_PREPARED, 2},
    {MHDR_INQUEUE, 4},
    {MIM_OPEN, 0x3C1},
    {MIM_CLOSE, 0x3C2},
    {MIM_DATA, 0x3C3},
    {MIM_LONGDATA, 0x3C4},
    {MIM_ERROR, 0x3C5},
    {MIM_LONGERROR, 0x3C6},
    {MOM_OPEN, 0x3C7},
    {MOM_CLOSE, 0x3C8},
    {MOM_DONE, 0x3C9},
};

constexpr bool allConstantsMatch()
{
    for (const Constant& c : constants) {
        if (c.value != c.expected)
            return false;
    }
    return true;
}
// One message serves the whole table: when this fails, the rows have to be compared to find the
// constant at fault.
static_assert(allConstantsMatch(), "a WinMM constant has the wrong value");

// The open flags travel as a DWORD, the messages as a UINT: both must fit without loss.
static_assert(static_cast<DWORD>(CALLBACK_FUNCTION) == 0x30000u, "CALLBACK_FUNCTION");
// This is the highest of the callback messages in the table.
static_assert(static_cast<UINT>(MOM_DONE) == 0x3C9u, "MOM_DONE");

// The nineteen operations, by their full function types (calling convention included).
using CapsIn = MMRESULT(WINAPI*)(UINT_PTR, LPMIDIINCAPSW, UINT);
using CapsOut = MMRESULT(WINAPI*)(UINT_PTR, LPMIDIOUTCAPSW, UINT);
using OpenIn = MMRESULT(WINAPI*)(LPHMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD);
using OpenOut = MMRESULT(WINAPI*)(LPHMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD);
using HeaderIn = MMRESULT(WINAPI*)(HMIDIIN, LPMIDIHDR, UINT);
using HeaderOut = MMRESULT(WINAPI*)(HMIDIOUT, LPMIDIHDR, UINT);
using HandleIn = MMRESULT(WINAPI*)(HMIDIIN);
using HandleOut = MMRESULT(WINAPI*)(HMIDIOUT);

// decltype doesn't evaluate the address, so no definition of the operation is needed and nothing
// has to be linked. The whole type must match, including const on a pointed-to type, and noexcept
// too where the language makes it part of the type.
static_assert(std::is_same_v<decltype(&midiInGetDevCapsW), CapsIn>, "midiInGetDevCapsW");
static_assert(std::is_same_v<decltype(&midiOutGetDevCapsW), CapsOut>, "midiOutGetDevCapsW");
static_assert(std::is_same_v<decltype(&midiInOpen), OpenIn>, "midiInOpen");
static_assert(std::is_same_v<decltype(&midiOutOpen), OpenOut>, "midiOutOpen");
// The three input header operations share one type, as do the three output ones below; the handle
// alone sets the two groups apart.
static_assert(std::is_same_v<decltype(&midiInPrepareHeader), HeaderIn>, "midiInPrepareHeader");
static_assert(std::is_same_v<decltype(&midiInAddBuffer), HeaderIn>, "midiInAddBuffer");
static_assert(std::is_same_v<decltype(&midiInUnprepareHeader), HeaderIn>, "midiInUnprepareHeader");
static_assert(std::is_same_v<decltype(&midiOutPrepareHeader), HeaderOut>, "midiOutPrepareHeader");
static_assert(std::is_same_v<decltype(&midiOutUnprepareHeader), HeaderOut>,
              "midiOutUnprepareHeader");
static_assert(std::is_same_v<decltype(&midiOutLongMsg), HeaderOut>, "midiOutLongMsg");
static_assert(std::is_same_v<decltype(&midiInStart), HandleIn>, "midiInStart");
static_assert(std::is_same_v<decltype(&midiInStop), HandleIn>, "midiInStop");
static_assert(std::is_same_v<decltype(&midiInReset), HandleIn>, "midiInReset");
static_assert(std::is_same_v<decltype(&midiInClose), HandleIn>, "midiInClose");
static_assert(std::is_same_v<decltype(&midiOutReset), HandleOut>, "midiOutReset");
static_assert(std::is_same_v<decltype(&midiOutClose), HandleOut>, "midiOutClose");
using MessageIn = MMRESULT(WINAPI*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR);
using MessageOut = MMRESULT(WINAPI*)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR);
// These two and the error text below complete the nineteen. FakeWinmmImports.cpp defines an import
// pointer for the same names, so a further operation needs an entry in both places.
static_assert(std::is_same_v<decltype(&midiInMessage), MessageIn>, "midiInMessage");
static_assert(std::is_same_v<decltype(&midiOutMessage), MessageOut>, "midiOutMessage");
using ErrorText = MMRESULT(WINAPI*)(MMRESULT, WCHAR*, UINT);
static_assert(std::is_same_v<decltype(&midiOutGetErrorTextW), ErrorText>, "midiOutGetErrorTextW");
// These are messages for midiInMessage and midiOutMessage, not callback messages or results.
static_assert(DRV_QUERYDEVICEINTERFACE == 0x080C && DRV_QUERYDEVICEINTERFACESIZE == 0x080D,
              "the driver queries");

// The callbacks the port registers: a function of this shape, passed as a DWORD_PTR.
using InputProc = void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
using OutputProc = void(CALLBACK*)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
// Equal sizes mean that the cast to DWORD_PTR at registration drops no address bits.
static_assert(sizeof(InputProc) == sizeof(DWORD_PTR) && sizeof(OutputProc) == sizeof(DWORD_PTR),
              "a callback's address fits the DWORD_PTR it is passed as");

} // namespace
