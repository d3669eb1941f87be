// One MIDI input and one MIDI output port, written against the WinMM operations only.
#pragma once

#include "winmm/WinMM.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

class QObject;

class MidiPort
{
public:
    // Every input buffer's data block.
    static constexpr DWORD InputBufferSize = 1024;
    // Input buffers queued when the input port opens. Input that finds none queued is dropped
    // without a word (Windows and Wine alike), and the buffers come back only as fast as the
    // receiver's thread re-queues them: eight take a 3 KiB SysEx of another device and the
    // instrument's reply in one burst, with room to spare.
    static constexpr int InputBufferCount = 8;

    MidiPort();
    ~MidiPort();
    MidiPort(const MidiPort&) = delete;
    MidiPort& operator=(const MidiPort&) = delete;

    void setReceiver(QObject* receiver);
    const WCHAR* inputName(int device);
    const WCHAR* outputName(int device);
    // What the system knows the device by, in full, where its shown name is cut to 31
    // characters; empty where the system tells nothing beyond the name.
    std::basic_string<WCHAR> inputIdentity(int device);
    std::basic_string<WCHAR> outputIdentity(int device);
    // Whether the platform has no MIDI driver at all (a fresh look); reason gets what it says
    // about that, which may be nothing.
    bool driverMissing(std::basic_string<WCHAR>& reason);
    bool open(int inputDevice, int outputDevice);
    void close();

    // The other programs' ports the MIDI system says write to the port our open output is
    // connected to, beside our own ("client:port"; empty for a name it did not give). None
    // where the system does not say, or no output is open.
    std::vector<std::basic_string<WCHAR>> otherWriters();

    // Takes ownership of data, which must come from new std::uint8_t[]: it is released with
    // delete[] after the platform has handed it back sent (looked for at the next send and at the
    // close), or at once when it cannot be sent.
    bool send(std::uint8_t* data, int length);

    // Input delivery.
    void addInputBuffer();
    void releaseInputBuffer(MIDIHDR* header);
    static void CALLBACK inputCallback(HMIDIIN handle, UINT message, DWORD_PTR instance,
                                       DWORD_PTR param1, DWORD_PTR param2);
    void handleInput(HMIDIIN handle, UINT message, DWORD_PTR param1, DWORD_PTR param2);

    // Frees a buffer's two blocks (header and data, as the port allocates them), without any
    // platform call.
    static void freeBuffer(MIDIHDR* header);

    MIDIINCAPSW inputCaps;
    MIDIOUTCAPSW outputCaps;
    // The three fields the input callback reads on the platform's thread.
    std::atomic<HMIDIIN> inputHandle;
    HMIDIOUT outputHandle;
    std::atomic<bool> closing;
    std::atomic<QObject*> receiver;
    // Input buffers the platform handed back while the input side was closing, linked through
    // their dwUser; pushed by the input callback, taken whole by close on the GUI thread.
    std::atomic<MIDIHDR*> returnedBuffers;

private:
    void releaseReturnedBuffers();
    void releaseSentMessages();
    void closeInput();
    void closeOutput();

    // Messages the platform took, until it has handed them back; only the GUI thread uses it.
    std::vector<MIDIHDR*> sent_;
};
