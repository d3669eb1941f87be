#include "MidiPort.h"

#include "MidiEvent.h"

#include "winmm/OtherWriters.h"

#include <QCoreApplication>
#include <QObject>

// Threads: everything here runs on the GUI thread except inputCallback/handleInput, which run on
// the platform's callback thread and call nothing of WinMM (it allows no call into it from a
// callback); the output has no callback, its sent messages are looked for. The three fields the
// input callback reads (inputHandle, closing, receiver) are std::atomic with the default
// sequentially consistent order: closing is stored before midiInStop is called, and the platform's
// own synchronisation of that call makes the store visible to every callback that follows. No lock
// is taken anywhere in the port.

namespace
{

constexpr UINT HeaderSize = sizeof(MIDIHDR);

MIDIHDR* newBuffer(std::uint8_t* data, DWORD length)
{
    auto* header = new MIDIHDR{};
    header->lpData = reinterpret_cast<LPSTR>(data);
    header->dwBufferLength = length;
    return header;
}

// Longer than any interface name a driver gives; a larger answer is not believed.
constexpr ULONG MaxIdentityBytes = 4096;

template <typename Handle>
std::basic_string<WCHAR> identity(MMRESULT(WINAPI* message)(Handle, UINT, DWORD_PTR, DWORD_PTR),
                                  int device)
{
    const auto handle = reinterpret_cast<Handle>(static_cast<UINT_PTR>(device));
    ULONG bytes = 0;
    if (message(handle, DRV_QUERYDEVICEINTERFACESIZE, reinterpret_cast<DWORD_PTR>(&bytes), 0) !=
            MMSYSERR_NOERROR ||
        bytes < sizeof(WCHAR) || bytes > MaxIdentityBytes)
        return {};
    std::basic_string<WCHAR> text(bytes / sizeof(WCHAR), WCHAR{});
    if (message(handle, DRV_QUERYDEVICEINTERFACE, reinterpret_cast<DWORD_PTR>(text.data()),
                bytes) != MMSYSERR_NOERROR)
        return {};
    text.resize(std::char_traits<WCHAR>::length(text.c_str()));
    return text;
}

} // namespace

MidiPort::MidiPort()
    : inputCaps{}, outputCaps{}, inputHandle(nullptr), outputHandle(nullptr), closing(false),
      receiver(nullptr), returnedBuffers(nullptr)
{
}

MidiPort::~MidiPort()
{
    close();
    // A late straggler handed back after the input port closed would otherwise be lost.
    releaseReturnedBuffers();
    // One more look for messages handed back late. What the platform still holds (its reset
    // failed) is left to it: freed, it could be written after the free.
    releaseSentMessages();
}

void MidiPort::setReceiver(QObject* r)
{
    receiver.store(r);
}

const WCHAR* MidiPort::inputName(int device)
{
    const MMRESULT result =
        midiInGetDevCapsW(static_cast<UINT_PTR>(device), &inputCaps, sizeof(inputCaps));
    return result == MMSYSERR_NOERROR ? inputCaps.szPname : nullptr;
}

const WCHAR* MidiPort::outputName(int device)
{
    const MMRESULT result =
        midiOutGetDevCapsW(static_cast<UINT_PTR>(device), &outputCaps, sizeof(outputCaps));
    return result == MMSYSERR_NOERROR ? outputCaps.szPname : nullptr;
}

std::basic_string<WCHAR> MidiPort::inputIdentity(int device)
{
    return identity(&midiInMessage, device);
}

std::basic_string<WCHAR> MidiPort::outputIdentity(int device)
{
    return identity(&midiOutMessage, device);
}

bool MidiPort::driverMissing(std::basic_string<WCHAR>& reason)
{
    reason.clear();
    MIDIOUTCAPSW caps{};
    if (midiOutGetDevCapsW(0, &caps, sizeof(caps)) != MMSYSERR_NODRIVER)
        return false;
    WCHAR text[MAXERRORLENGTH] = {};
    if (midiOutGetErrorTextW(MMSYSERR_NODRIVER, text, MAXERRORLENGTH) == MMSYSERR_NOERROR)
        reason = text;
    return true;
}

bool MidiPort::open(int inputDevice, int outputDevice)
{
    close();
    closing.store(false);

    // Opened into a local: the platform writes a plain handle, the field is atomic.
    HMIDIIN in = nullptr;
    const bool inputOpened =
        midiInOpen(&in, static_cast<UINT>(inputDevice),
                   reinterpret_cast<DWORD_PTR>(&MidiPort::inputCallback),
                   reinterpret_cast<DWORD_PTR>(this), CALLBACK_FUNCTION) == MMSYSERR_NOERROR;
    if (inputOpened) {
        inputHandle.store(in);
        for (int i = 0; i < InputBufferCount; ++i)
            addInputBuffer();
        midiInStart(in);
    }

    HMIDIOUT out = nullptr;
    const bool outputOpened =
        midiOutOpen(&out, static_cast<UINT>(outputDevice), 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR;
    if (outputOpened)
        outputHandle = out;

    return inputOpened && outputOpened;
}

std::vector<std::basic_string<WCHAR>> MidiPort::otherWriters()
{
    if (outputHandle == nullptr)
        return {};
    OtherWriters record{};
    record.count = OtherWritersUnknown;
    if (midiOutMessage(outputHandle, QueryOtherWriters, reinterpret_cast<DWORD_PTR>(&record),
                       sizeof(OtherWriters)) != MMSYSERR_NOERROR)
        return {};
    return winmm_core::readOtherWriters(record);
}

void MidiPort::close()
{
    closeInput();
    closeOutput();
}

void MidiPort::closeInput()
{
    HMIDIIN in = inputHandle.load();
    if (in == nullptr)
        return;
    closing.store(true);
    midiInStop(in);
    // The reset hands every queued buffer back through the callback before it returns; with
    // closing set the callback only collects them.
    midiInReset(in);
    releaseReturnedBuffers();
    midiInClose(in);
    inputHandle.store(nullptr);
}

void MidiPort::closeOutput()
{
    if (outputHandle == nullptr)
        return;
    // The reset hands back every message still in flight, so all are released before the close.
    midiOutReset(outputHandle);
    releaseSentMessages();
    midiOutClose(outputHandle);
    outputHandle = nullptr;
}

bool MidiPort::send(std::uint8_t* data, int length)
{
    if (outputHandle == nullptr) {
        delete[] data;
        return false;
    }
    releaseSentMessages();
    MIDIHDR* header = newBuffer(data, static_cast<DWORD>(length));
    // The header remembers its port: it may be handed back after outputHandle has changed.
    header->dwUser = reinterpret_cast<DWORD_PTR>(outputHandle);

    if (midiOutPrepareHeader(outputHandle, header, HeaderSize) != MMSYSERR_NOERROR) {
        freeBuffer(header);
        return false;
    }
    if (midiOutLongMsg(outputHandle, header, HeaderSize) != MMSYSERR_NOERROR) {
        midiOutUnprepareHeader(outputHandle, header, HeaderSize);
        freeBuffer(header);
        return false;
    }
    sent_.push_back(header);
    return true;
}

// The unprepare tells which messages the platform has handed back: one it still holds is refused
// as still playing and stays; any other answer means the platform is done with it (handed back,
// or its port closed), and it is freed. Unprepared with the port it went out on.
void MidiPort::releaseSentMessages()
{
    std::size_t held = 0;
    for (MIDIHDR* header : sent_) {
        const auto port = reinterpret_cast<HMIDIOUT>(header->dwUser);
        if (midiOutUnprepareHeader(port, header, HeaderSize) == MIDIERR_STILLPLAYING)
            sent_[held++] = header;
        else
            freeBuffer(header);
    }
    sent_.resize(held);
}

void MidiPort::addInputBuffer()
{
    if (closing.load())
        return;
    HMIDIIN in = inputHandle.load();
    if (in == nullptr)
        return;
    MIDIHDR* header = newBuffer(new std::uint8_t[InputBufferSize](), InputBufferSize);
    if (midiInPrepareHeader(in, header, HeaderSize) != MMSYSERR_NOERROR) {
        freeBuffer(header);
        return;
    }
    if (midiInAddBuffer(in, header, HeaderSize) != MMSYSERR_NOERROR) {
        midiInUnprepareHeader(in, header, HeaderSize);
        freeBuffer(header);
    }
}

void MidiPort::releaseInputBuffer(MIDIHDR* header)
{
    if (header == nullptr)
        return;
    // The current handle may be empty or belong to a port opened since; the platform then
    // refuses the unprepare without touching the header, and the blocks are freed all the same.
    midiInUnprepareHeader(inputHandle.load(), header, HeaderSize);
    freeBuffer(header);
}

void CALLBACK MidiPort::inputCallback(HMIDIIN handle, UINT message, DWORD_PTR instance,
                                      DWORD_PTR param1, DWORD_PTR param2)
{
    if (instance == 0)
        return;
    reinterpret_cast<MidiPort*>(instance)->handleInput(handle, message, param1, param2);
}

void MidiPort::handleInput(HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR)
{
    // Only buffers come back with these two; a null one carries nothing to deliver or free.
    if ((message != MIM_LONGDATA && message != MIM_LONGERROR) || param1 == 0)
        return;
    const HMIDIIN current = inputHandle.load();
    // A buffer of another port is not ours to deliver or to free.
    if (current != nullptr && current != handle)
        return;
    auto* header = reinterpret_cast<MIDIHDR*>(param1);

    if (closing.load()) {
        // Handed back by the stop or reset of a close: collected for close to release.
        // A push-only intrusive stack whose consumer takes the whole list with one exchange has
        // no ABA problem, so a compare-and-swap loop is all it needs. dwUser is the
        // application's field of an input header; the port uses it for nothing else.
        MIDIHDR* head = returnedBuffers.load();
        do {
            header->dwUser = reinterpret_cast<DWORD_PTR>(head);
        } while (!returnedBuffers.compare_exchange_weak(head, header));
        return;
    }

    // An invalid or incomplete SysEx: delivered empty, so the receiver still re-queues one fresh
    // buffer and releases this one, and the queue stays full.
    if (message == MIM_LONGERROR)
        header->dwBytesRecorded = 0;

    auto* event = new MidiEvent(header);
    QObject* target = receiver.load();
    if (target == nullptr) {
        // Nobody to deliver to: the event frees the buffer.
        delete event;
        return;
    }
    QCoreApplication::postEvent(target, event);
}

void MidiPort::releaseReturnedBuffers()
{
    MIDIHDR* header = returnedBuffers.exchange(nullptr);
    while (header != nullptr) {
        MIDIHDR* next = reinterpret_cast<MIDIHDR*>(header->dwUser);
        releaseInputBuffer(header);
        header = next;
    }
}

void MidiPort::freeBuffer(MIDIHDR* header)
{
    delete[] reinterpret_cast<std::uint8_t*>(header->lpData);
    delete header;
}
