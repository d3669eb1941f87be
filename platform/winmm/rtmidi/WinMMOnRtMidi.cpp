// The nineteen WinMM MIDI operations on RtMidi, and our own query of the other writers. Device
// numbers are the entries of the port directory; handles are numbers into two tables of open
// devices; callbacks come from the devices' own threads.
#include "DeviceName.h"
#include "HandleTable.h"
#include "InputDevice.h"
#include "OutputDevice.h"
#include "PortDirectory.h"

#include "winmm/DeviceCaps.h"
#include "winmm/HeaderBook.h"
#include "winmm/OtherWriters.h"
#include "winmm/WinMM.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

using namespace winmm_rtmidi;

namespace
{

// Built on the first call, which C++ makes safe from several threads at once.
HandleTable<HMIDIIN, InputDevice>& inputs()
{
    static HandleTable<HMIDIIN, InputDevice> table;
    return table;
}

HandleTable<HMIDIOUT, OutputDevice>& outputs()
{
    static HandleTable<HMIDIOUT, OutputDevice> table;
    return table;
}

// Device numbers can arrive as wide as a pointer and are narrowed to unsigned afterwards:
// unchecked, 0x100000000 would turn into device 0. The largest UINT, which WinMM uses for the MIDI
// mapper, is refused as well.
bool validDevice(UINT_PTR device)
{
    return device < std::numeric_limits<UINT>::max();
}

// Shared by both directions. The caller's handle is cleared before the other checks and set only
// after the port has opened, so every failure past the null check leaves it null.
template <typename Device, typename Handle, typename Callback>
MMRESULT openDevice(Handle* result, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                    DWORD flags, Direction direction, HandleTable<Handle, Device>& table)
{
    if (result == nullptr)
        return MMSYSERR_INVALPARAM;
    *result = nullptr;
    // Compared as a whole: window, thread and event callbacks are refused, and so is any extra
    // flag bit.
    if (flags != CALLBACK_FUNCTION && flags != CALLBACK_NULL)
        return MMSYSERR_INVALPARAM;
    PortRef port;
    // No name query, so even device 0 is taken from the list of the last look and the number still
    // means the port the caller saw there.
    if (!validDevice(device) || !PortDirectory::lookup(direction, device, false, port))
        return MMSYSERR_BADDEVICEID;
    auto function = flags == CALLBACK_FUNCTION ? reinterpret_cast<Callback>(callback) : nullptr;
    auto opened = std::make_shared<Device>(function, instance);
    // The handle exists before the port opens, so the very first callback can carry it.
    const Handle handle = table.add(opened);
    if (!opened->open(port, handle)) {
        // The local pointer keeps the device alive after its handle has gone from the table, so it
        // can still be closed here.
        table.remove(handle);
        opened->close();
        return MMSYSERR_NODRIVER;
    }
    *result = handle;
    return MMSYSERR_NOERROR;
}

template <typename Handle, typename Device, typename Action>
MMRESULT withDevice(HandleTable<Handle, Device>& table, Handle handle, Action action)
{
    // This shared pointer holds the device until the action returns, even if another thread closes
    // it and removes the handle meanwhile.
    const std::shared_ptr<Device> device = table.find(handle);
    if (device == nullptr)
        return MMSYSERR_INVALHANDLE;
    return action(*device);
}

template <typename Handle, typename Device, typename Action>
MMRESULT withHeader(HandleTable<Handle, Device>& table, Handle handle, LPMIDIHDR header, UINT size,
                    Action action)
{
    // The header is checked before the handle is looked up, so when both are bad the caller gets
    // the header's error.
    if (const MMRESULT checked = winmm_core::checkHeader(header, size); checked != MMSYSERR_NOERROR)
        return checked;
    return withDevice(table, handle, [&](Device& device) { return action(device, header); });
}

template <typename Handle, typename Device>
MMRESULT closeDevice(HandleTable<Handle, Device>& table, Handle handle)
{
    const std::shared_ptr<Device> device = table.find(handle);
    if (device == nullptr)
        return MMSYSERR_INVALHANDLE;
    // Closed while still in the table, so its last callbacks can still name it.
    if (const MMRESULT result = device->closeIfIdle(); result != MMSYSERR_NOERROR)
        return result;
    table.remove(handle);
    return MMSYSERR_NOERROR;
}

// No such device; with no MIDI system at all, no driver either, as WinMM says it.
MMRESULT missingDevice(Direction direction)
{
    std::string refusal;
    return PortDirectory::absent(direction, refusal) ? MMSYSERR_NODRIVER : MMSYSERR_BADDEVICEID;
}

// The text of MMSYSERR_NODRIVER is the refusing system's own reason, empty when none refused:
// the caller words the rest.
MMRESULT errorText(MMRESULT code, WCHAR* text, UINT size)
{
    if (code != MMSYSERR_NODRIVER)
        return MMSYSERR_BADERRNUM;
    if (text == nullptr || size == 0)
        return MMSYSERR_INVALPARAM;
    std::string refusal;
    // An error code carries no direction, so the reason is the one found by the last look at the
    // outputs.
    PortDirectory::absent(Direction::Output, refusal);
    const std::basic_string<WCHAR> units = toUtf16(refusal);
    // One unit is kept for the terminating zero: a reason of 10 units in a buffer of 8 is cut to
    // 7. The check for size 0 above keeps the subtraction from wrapping.
    const std::size_t length = std::min<std::size_t>(units.size(), size - 1);
    std::copy(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(length), text);
    text[length] = 0;
    return MMSYSERR_NOERROR;
}

// A port's identity: its system, the server where a system has several, and its full name,
// which RtMidi opens it by.
MMRESULT queryInterface(Direction direction, UINT_PTR device, UINT message, DWORD_PTR target,
                        DWORD_PTR size)
{
    if (message != DRV_QUERYDEVICEINTERFACESIZE && message != DRV_QUERYDEVICEINTERFACE)
        return MMSYSERR_NOTSUPPORTED;
    PortRef port;
    if (!validDevice(device) ||
        !PortDirectory::lookup(direction, static_cast<unsigned>(device), false, port))
        return MMSYSERR_BADDEVICEID;
    // On a system named "JACK", the port "synth:in" gives "JACK:studio:synth:in" with a server
    // "studio", and "JACK:synth:in" when the server is empty.
    const std::string server = port.system->server();
    return winmm_core::answerInterfaceQuery(toUtf16(std::string(port.system->name()) + ':' +
                                                    (server.empty() ? "" : server + ':') +
                                                    port.name),
                                            message, target, size);
}

// Asked of an open output, by its handle.
MMRESULT otherWriters(HMIDIOUT handle, DWORD_PTR record, DWORD_PTR size)
{
    // Checked before the pointer is used: a record smaller than ours would be written past its
    // end. A larger one is accepted.
    if (record == 0 || size < sizeof(OtherWriters))
        return MMSYSERR_INVALPARAM;
    return withDevice(outputs(), handle, [&](OutputDevice& device) {
        return device.otherWriters(*reinterpret_cast<OtherWriters*>(record));
    });
}

} // namespace

extern "C" {

// Asking for device 0 takes a fresh look, and higher numbers read that same list. A caller that
// never asks for 0 again therefore doesn't see ports plugged in since.
MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR uDeviceID, LPMIDIINCAPSW pmic, UINT cbmic)
{
    PortRef port;
    if (!validDevice(uDeviceID) ||
        !PortDirectory::lookup(Direction::Input, static_cast<unsigned>(uDeviceID), true, port))
        return missingDevice(Direction::Input);
    // Zeroed first; beyond that only the name is filled in here.
    MIDIINCAPSW caps{};
    toDeviceName(port.shown, caps.szPname);
    return winmm_core::copyCaps(caps, pmic, cbmic);
}

MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR uDeviceID, LPMIDIOUTCAPSW pmoc, UINT cbmoc)
{
    PortRef port;
    if (!validDevice(uDeviceID) ||
        !PortDirectory::lookup(Direction::Output, static_cast<unsigned>(uDeviceID), true, port))
        return missingDevice(Direction::Output);
    MIDIOUTCAPSW caps{};
    toDeviceName(port.shown, caps.szPname);
    return winmm_core::copyCaps(caps, pmoc, cbmoc);
}

// For these queries the handle parameter carries a device number cast to a handle, so the table of
// open inputs isn't consulted.
MMRESULT WINAPI midiInMessage(HMIDIIN hmi, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    return queryInterface(Direction::Input, reinterpret_cast<UINT_PTR>(hmi), uMsg, dw1, dw2);
}

MMRESULT WINAPI midiOutMessage(HMIDIOUT hmo, UINT uMsg, DWORD_PTR dw1, DWORD_PTR dw2)
{
    // This message needs the handle of an open output, while the queries below take a device
    // number in the same parameter, so it has to be split off first.
    if (uMsg == QueryOtherWriters)
        return otherWriters(hmo, dw1, dw2);
    return queryInterface(Direction::Output, reinterpret_cast<UINT_PTR>(hmo), uMsg, dw1, dw2);
}

MMRESULT WINAPI midiOutGetErrorTextW(MMRESULT mmrError, WCHAR* pszText, UINT cchText)
{
    return errorText(mmrError, pszText, cchText);
}

MMRESULT WINAPI midiInOpen(LPHMIDIIN phmi, UINT uDeviceID, DWORD_PTR dwCallback,
                           DWORD_PTR dwInstance, DWORD fdwOpen)
{
    return openDevice<InputDevice, HMIDIIN, InputDevice::Callback>(
        phmi, uDeviceID, dwCallback, dwInstance, fdwOpen, Direction::Input, inputs());
}

MMRESULT WINAPI midiInPrepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return withHeader(inputs(), hmi, pmh, cbmh,
                      [](InputDevice& d, LPMIDIHDR h) { return d.prepare(h); });
}

// Hands the device a buffer to fill; the header gets the same check as when it is prepared.
MMRESULT WINAPI midiInAddBuffer(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return withHeader(inputs(), hmi, pmh, cbmh,
                      [](InputDevice& d, LPMIDIHDR h) { return d.addBuffer(h); });
}

MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN hmi, LPMIDIHDR pmh, UINT cbmh)
{
    return withHeader(inputs(), hmi, pmh, cbmh,
                      [](InputDevice& d, LPMIDIHDR h) { return d.unprepare(h); });
}

MMRESULT WINAPI midiInStart(HMIDIIN hmi)
{
    return withDevice(inputs(), hmi, [](InputDevice& d) { return d.start(); });
}

MMRESULT WINAPI midiInStop(HMIDIIN hmi)
{
    return withDevice(inputs(), hmi, [](InputDevice& d) { return d.stop(); });
}

MMRESULT WINAPI midiInReset(HMIDIIN hmi)
{
    return withDevice(inputs(), hmi, [](InputDevice& d) { return d.reset(); });
}

MMRESULT WINAPI midiInClose(HMIDIIN hmi)
{
    return closeDevice(inputs(), hmi);
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT phmo, UINT uDeviceID, DWORD_PTR dwCallback,
                            DWORD_PTR dwInstance, DWORD fdwOpen)
{
    return openDevice<OutputDevice, HMIDIOUT, OutputDevice::Callback>(
        phmo, uDeviceID, dwCallback, dwInstance, fdwOpen, Direction::Output, outputs());
}

MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    return withHeader(outputs(), hmo, pmh, cbmh,
                      [](OutputDevice& d, LPMIDIHDR h) { return d.prepare(h); });
}

MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    return withHeader(outputs(), hmo, pmh, cbmh,
                      [](OutputDevice& d, LPMIDIHDR h) { return d.unprepare(h); });
}

// Success means queued or handed over, not finished: the header and its data have to stay
// untouched until MOM_DONE returns them. A port already known to be gone gives MMSYSERR_NODRIVER
// instead, and no MOM_DONE follows.
MMRESULT WINAPI midiOutLongMsg(HMIDIOUT hmo, LPMIDIHDR pmh, UINT cbmh)
{
    return withHeader(outputs(), hmo, pmh, cbmh,
                      [](OutputDevice& d, LPMIDIHDR h) { return d.longMsg(h); });
}

// Messages still queued come back through MOM_DONE without being sent. Called from inside that
// callback it returns MIDIERR_NOTREADY, as the device's thread would be waiting for itself.
MMRESULT WINAPI midiOutReset(HMIDIOUT hmo)
{
    return withDevice(outputs(), hmo, [](OutputDevice& d) { return d.reset(); });
}

// While messages are queued this returns MIDIERR_STILLPLAYING and the handle stays valid; a reset
// first empties the queue.
MMRESULT WINAPI midiOutClose(HMIDIOUT hmo)
{
    return closeDevice(outputs(), hmo);
}

} // extern "C"
