/*
 * Answers WinMM's MIDI calls from memory, with every callback run inside the call that causes it.
 * Both directions share the same open, header and close helpers, each working on its own Port.
 * Input headers wait in a queue until midiInReset hands them back empty. Output messages are
 * copied when sent, and their headers wait until completeOutput or midiOutReset reports them done.
 * The shared state has no lock, so calls must not overlap between threads.
 */
#include "InlineWinmm.h"

#include "winmm/DeviceCaps.h"
#include "winmm/HeaderBook.h"

#include <cstring>
#include <deque>

namespace
{

struct Port {
    bool open = false;
    DWORD_PTR callback = 0;
    DWORD_PTR instance = 0;
    winmm_core::HeaderBook book;
};

// Only the addresses of these two matter: they are the handles given out, and their contents are
// never read.
HMIDIIN__ inputToken;
HMIDIOUT__ outputToken;
Port input;
Port output;
// Headers in these two lists belong to the caller and are held by pointer, so they must stay alive
// until they are handed back.
std::deque<MIDIHDR*> queued;
std::vector<MIDIHDR*> outstanding;
std::vector<inlinewinmm::Bytes> sent;

// A zero callback means the port was opened without one and the message is dropped. Any other
// value is called as a function, since the open flags are ignored.
template <typename Handle> void notify(const Port& port, Handle handle, UINT message, DWORD_PTR p1)
{
    if (port.callback == 0)
        return;
    using Function = void(CALLBACK*)(Handle, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);
    reinterpret_cast<Function>(port.callback)(handle, message, port.instance, p1, 0);
}

// The address alone is not enough: a handle kept after the close still equals the token, so the
// port must be open too.
bool isInput(HMIDIIN handle)
{
    return input.open && handle == &inputToken;
}
bool isOutput(HMIDIOUT handle)
{
    return output.open && handle == &outputToken;
}

template <typename Caps> MMRESULT fillCaps(UINT_PTR device, Caps* caps, UINT size, const char* name)
{
    if (device != 0)
        return MMSYSERR_BADDEVICEID;
    Caps record{};
    // Copies at most 31 characters. The record starts zeroed, so the terminator is already there:
    // "Inline In 0" fills units 0 to 10 and unit 11 stays 0.
    for (std::size_t i = 0; name[i] != '\0' && i + 1 < MAXPNAMELEN; ++i)
        record.szPname[i] = static_cast<WCHAR>(name[i]);
    return winmm_core::copyCaps(record, caps, size);
}

void returnQueued()
{
    while (!queued.empty()) {
        MIDIHDR* header = queued.front();
        // Off the queue and done in the book before the callback runs, so the callback may add a
        // buffer again. One added that way joins the back of the queue and is returned by this
        // same loop.
        queued.pop_front();
        header->dwBytesRecorded = 0;
        input.book.done(header);
        notify(input, &inputToken, MIM_LONGDATA, reinterpret_cast<DWORD_PTR>(header));
    }
}

// The checks every header operation makes, in this order: handle, then header.
MMRESULT checkHeader(bool handleOpen, const MIDIHDR* header, UINT size)
{
    if (!handleOpen)
        return MMSYSERR_INVALHANDLE;
    return winmm_core::checkHeader(header, size);
}

// One header operation on the port's book once the handle and header pass.
template <typename Operation>
MMRESULT onHeader(Port& port, bool handleOpen, MIDIHDR* header, UINT size, Operation operation)
{
    const MMRESULT checked = checkHeader(handleOpen, header, size);
    return checked == MMSYSERR_NOERROR ? operation(port.book, header) : checked;
}

MMRESULT prepare(Port& port, bool handleOpen, MIDIHDR* header, UINT size)
{
    return onHeader(port, handleOpen, header, size,
                    [](winmm_core::HeaderBook& book, MIDIHDR* h) { return book.prepare(h); });
}

MMRESULT unprepare(Port& port, bool handleOpen, MIDIHDR* header, UINT size)
{
    return onHeader(port, handleOpen, header, size,
                    [](winmm_core::HeaderBook& book, MIDIHDR* h) { return book.unprepare(h); });
}

MMRESULT enqueue(Port& port, bool handleOpen, MIDIHDR* header, UINT size)
{
    return onHeader(port, handleOpen, header, size,
                    [](winmm_core::HeaderBook& book, MIDIHDR* h) { return book.queue(h); });
}

template <typename Handle>
MMRESULT openPort(Port& port, Handle token, Handle* handle, UINT device, DWORD_PTR callback,
                  DWORD_PTR instance, UINT openedMessage)
{
    if (handle == nullptr)
        return MMSYSERR_INVALPARAM;
    // The device number is checked before the open state, so device 1 gives MMSYSERR_BADDEVICEID
    // even while device 0 is open.
    if (device != 0)
        return MMSYSERR_BADDEVICEID;
    if (port.open)
        return MMSYSERR_ALLOCATED;
    // Starts with a fresh book, and the port and the caller's handle are both set before the open
    // message, so the callback can already use the handle.
    port = Port{};
    port.open = true;
    port.callback = callback;
    port.instance = instance;
    *handle = token;
    notify(port, token, openedMessage, 0);
    return MMSYSERR_NOERROR;
}

template <typename Handle>
MMRESULT closePort(Port& port, Handle token, bool handleOpen, UINT closedMessage)
{
    if (!handleOpen)
        return MMSYSERR_INVALHANDLE;
    // If the book refuses, its result is passed on, the port stays open and no close message is
    // sent.
    if (const MMRESULT busy = port.book.close(); busy != MMSYSERR_NOERROR)
        return busy;
    // Must come before the port is cleared, which would wipe the callback and instance that notify
    // reads.
    notify(port, token, closedMessage, 0);
    port = Port{};
    return MMSYSERR_NOERROR;
}

MMRESULT result(bool handleOpen)
{
    return handleOpen ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

} // namespace

namespace inlinewinmm
{

// Sends no callbacks and drops waiting headers without marking them done. Old handles fail until
// the port is opened again, when the same token becomes valid once more.
void reset()
{
    input = Port{};
    output = Port{};
    queued.clear();
    outstanding.clear();
    sent.clear();
}

std::vector<Bytes> takeSent()
{
    std::vector<Bytes> result;
    result.swap(sent);
    return result;
}

void completeOutput()
{
    std::vector<MIDIHDR*> done;
    // Takes the whole list first, so a message sent from within a MOM_DONE callback goes into the
    // new list and waits for the next call instead of growing the one being walked.
    done.swap(outstanding);
    for (MIDIHDR* header : done) {
        output.book.done(header);
        notify(output, &outputToken, MOM_DONE, reinterpret_cast<DWORD_PTR>(header));
    }
}

std::size_t queuedInputBuffers()
{
    return queued.size();
}

} // namespace inlinewinmm

extern "C" {

MMRESULT WINAPI midiInGetDevCapsW(UINT_PTR device, LPMIDIINCAPSW caps, UINT size)
{
    return fillCaps(device, caps, size, "Inline In 0");
}

MMRESULT WINAPI midiOutGetDevCapsW(UINT_PTR device, LPMIDIOUTCAPSW caps, UINT size)
{
    return fillCaps(device, caps, size, "Inline Out 0");
}

MMRESULT WINAPI midiInOpen(LPHMIDIIN handle, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                           DWORD)
{
    return openPort(input, &inputToken, handle, device, callback, instance, MIM_OPEN);
}

MMRESULT WINAPI midiInPrepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size)
{
    return prepare(input, isInput(handle), header, size);
}

MMRESULT WINAPI midiInAddBuffer(HMIDIIN handle, LPMIDIHDR header, UINT size)
{
    const MMRESULT queuedResult = enqueue(input, isInput(handle), header, size);
    // Only a header the book accepted enters the queue, which keeps the two in step for
    // returnQueued.
    if (queuedResult == MMSYSERR_NOERROR)
        queued.push_back(header);
    return queuedResult;
}

MMRESULT WINAPI midiInUnprepareHeader(HMIDIIN handle, LPMIDIHDR header, UINT size)
{
    return unprepare(input, isInput(handle), header, size);
}

// Starting and stopping only check the handle: no input data is ever produced, and buffers can be
// queued in either state.
MMRESULT WINAPI midiInStart(HMIDIIN handle)
{
    return result(isInput(handle));
}

MMRESULT WINAPI midiInStop(HMIDIIN handle)
{
    return result(isInput(handle));
}

MMRESULT WINAPI midiInReset(HMIDIIN handle)
{
    if (isInput(handle))
        returnQueued();
    return result(isInput(handle));
}

MMRESULT WINAPI midiInClose(HMIDIIN handle)
{
    return closePort(input, &inputToken, isInput(handle), MIM_CLOSE);
}

MMRESULT WINAPI midiOutOpen(LPHMIDIOUT handle, UINT device, DWORD_PTR callback, DWORD_PTR instance,
                            DWORD)
{
    return openPort(output, &outputToken, handle, device, callback, instance, MOM_OPEN);
}

MMRESULT WINAPI midiOutPrepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size)
{
    return prepare(output, isOutput(handle), header, size);
}

MMRESULT WINAPI midiOutUnprepareHeader(HMIDIOUT handle, LPMIDIHDR header, UINT size)
{
    return unprepare(output, isOutput(handle), header, size);
}

MMRESULT WINAPI midiOutLongMsg(HMIDIOUT handle, LPMIDIHDR header, UINT size)
{
    const MMRESULT checked = enqueue(output, isOutput(handle), header, size);
    if (checked != MMSYSERR_NOERROR)
        return checked;
    // The bytes are copied now, so later changes to the buffer do not alter the record. The record
    // and the waiting header are independent: takeSent completes nothing, and completeOutput
    // leaves the copies in place.
    const auto* data = reinterpret_cast<const std::uint8_t*>(header->lpData);
    // Reads the whole buffer length, so a length beyond the allocation shows up under ASan.
    sent.emplace_back(data, data + header->dwBufferLength);
    outstanding.push_back(header);
    return MMSYSERR_NOERROR;
}

// Waiting messages are reported with MOM_DONE before this returns, just as if the target had asked
// for their completion.
MMRESULT WINAPI midiOutReset(HMIDIOUT handle)
{
    if (isOutput(handle))
        inlinewinmm::completeOutput();
    return result(isOutput(handle));
}

MMRESULT WINAPI midiOutClose(HMIDIOUT handle)
{
    return closePort(output, &outputToken, isOutput(handle), MOM_CLOSE);
}
}
