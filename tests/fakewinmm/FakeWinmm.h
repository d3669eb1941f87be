// An in-memory WinMM for tests: the nineteen MIDI operations the port uses, with devices, handles
// and buffer queues of its own, callbacks on a thread of its own (as the platform's driver
// thread), a record of every call and failures scripted per operation.
//
// Every operation of this header may be called from any thread except the fake's own, unless
// said otherwise. Nothing here takes ownership of a MIDIHDR or its data: the fake only holds
// pointers to the buffers it was given, as the platform does.
#pragma once

#include "winmm/WinMM.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace fakewinmm
{

enum class Function {
    InGetDevCaps,
    OutGetDevCaps,
    InOpen,
    InPrepareHeader,
    InAddBuffer,
    InUnprepareHeader,
    InStart,
    InStop,
    InReset,
    InClose,
    OutOpen,
    OutPrepareHeader,
    OutUnprepareHeader,
    OutLongMsg,
    OutReset,
    OutClose,
    OutMessage, // our query of the other writers only
};

// The name of a function as WinMM spells it, for test messages.
const char* name(Function f);

// One call of a WinMM operation, recorded when it is made.
struct Call {
    Function function;
    std::uintptr_t handle; // the handle passed, or for a successful open the handle returned
    UINT device;           // device number of an open or capabilities query, else 0
    const MIDIHDR* header; // the header passed, else null; never dereference it later
    MMRESULT result;
    UINT size;          // the record size passed, else 0
    DWORD_PTR callback; // open calls: callback address and instance value, and flags
    DWORD_PTR instance;
    DWORD flags;
    std::thread::id thread; // the thread that made the call
};

// One callback the fake made.
struct Callback {
    bool output; // an output callback (MOM_*) rather than an input one (MIM_*)
    std::uintptr_t handle;
    UINT message;
    DWORD_PTR instance;
    DWORD_PTR param1;
    DWORD_PTR param2;
    std::thread::id thread; // the thread it was made on
};

// Back to the start: no devices open, one input u"Fake In 0" and one output u"Fake Out 0", no
// scripted failures, interface queries answered, calls and callbacks cleared, drop counter 0,
// auto-complete on, callbacks on the fake's thread, no peer, other writers unknown. Waits for the
// fake's thread first. Ports still open are forgotten (their buffers are not handed back), so close
// every port before calling it.
void reset();
void setInputDevices(std::vector<std::u16string> names);
void setOutputDevices(std::vector<std::u16string> names);

// What the query of the other writers on an open output answers from now on: these names, or
// (nullopt, the default) that the system does not say.
void setOtherWriters(std::optional<std::vector<std::u16string>> names);

// From now on every query of a device's interface name (its size or the name, either direction)
// answers result and fills nothing, as Wine's WinMM answers MMSYSERR_INVALHANDLE;
// MMSYSERR_NOERROR (the default, also after reset) answers them again.
void setInterfaceQueryResult(MMRESULT result);

// The next `times` calls of f return result and do nothing else (they are still recorded).
void failNext(Function f, MMRESULT result, int times = 1);

std::vector<Call> calls();
// Only the calls of one function, in order.
std::vector<Call> calls(Function f);
void clearCalls();
std::vector<Callback> callbacks();

// State of the input port opened last (0 / null when none is open).
int queuedInputBuffers();
HMIDIIN openInputHandle();
HMIDIOUT openOutputHandle();
int openInputPorts();
int openOutputPorts();
// Headers prepared on an open port of that direction and not unprepared since.
int preparedInputHeaders();
int preparedOutputHeaders();

// Delivers one SysEx message on the fake's thread into the buffers queued at the input port
// opened last: the bytes fill the next queued buffer, a message longer than the buffer
// continues in the next ones (as WinMM does), each filled buffer comes back with
// dwBytesRecorded set and the callback MIM_LONGDATA. Returns once that is done there: false
// (and one drop counted) when no input port is open and started, or the buffers ran out before
// the end of the message (the rest is lost).
bool deliverSysEx(const std::vector<std::uint8_t>& bytes);
// The same, but the last buffer comes back with MIM_LONGERROR, as for an incomplete SysEx.
bool deliverSysExError(const std::vector<std::uint8_t>& bytes);
// Any input callback message with any parameters, to the input port opened last, on the fake's
// thread; returns without waiting (use waitIdle). Nothing happens when no input port is open.
void deliverInput(UINT message, DWORD_PTR param1, DWORD_PTR param2);
// The same, but the callback is told `handle` instead of the port's own handle.
void deliverInputAs(std::uintptr_t handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

// On (the default): each message midiOutLongMsg takes gets its MOM_DONE on the fake's thread,
// in order. Off: messages stay outstanding until completeOutput or midiOutReset.
void setAutoComplete(bool on);
// MOM_DONE on the fake's thread for every message taken and not yet done; returns once done.
void completeOutput();
// Off (the default): MOM_DONE and the buffers a reset hands back come on the fake's thread. On,
// as Wine does it: midiOutLongMsg makes its message's MOM_DONE inside the call, and midiInReset
// and midiOutReset hand back inside the call, all on the caller's thread; the peer's replies
// still arrive on the fake's thread. Windows documents neither thread. With auto-complete off,
// messages stay outstanding as without it.
void setCallbacksInCall(bool on);

// The instrument on the other end. Called on the fake's thread, in order, once for every message
// that is sent (completed by auto-complete or completeOutput, after its MOM_DONE; a message that
// midiOutReset flushes never went out and is not shown to the peer), with a copy of its bytes.
// Each message it returns is delivered as input like deliverSysEx.
using Peer = std::function<std::vector<std::vector<std::uint8_t>>(const std::uint8_t* data,
                                                                  std::size_t length)>;
void setPeer(Peer peer);

// Returns when the fake's thread has done everything asked of it so far. The callbacks it made
// happen-before the return (also for ThreadSanitizer).
void waitIdle();

// Waits until no input callback is running. Whatever a finished input callback did (creating
// and posting an event, writing the buffer) happens-before the return, also for ThreadSanitizer,
// which cannot see the toolkit's own hand-over of posted events inside its uninstrumented
// library. DeliveryFence.h calls it before every event is delivered. Never call it from inside a
// callback.
void fenceDeliveries();

std::uint64_t droppedInput();
// Taken by midiOutLongMsg, MOM_DONE not yet delivered.
std::uint64_t outstandingOutput();
// Copies of every message midiOutLongMsg took, in order.
std::vector<std::vector<std::uint8_t>> sentMessages();

} // namespace fakewinmm
