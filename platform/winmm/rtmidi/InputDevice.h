// One open WinMM input device on an RtMidi input port.
//
// RtMidi calls back on a thread of its own (JACK's realtime process thread, or RtMidi's ALSA
// reader); that thread only copies the message into a queue. A delivery thread of ours fills
// the queued buffers and makes the WinMM callbacks, so the application's callback never runs
// on the realtime thread and never races with a reset. What finds no buffer queued waits in a
// store of its own until the application queues one.
#pragma once

#include "ByteStreamSplitter.h"
#include "DeviceWorker.h"
#include "HeldInput.h"
#include "PortDirectory.h"

#include "winmm/WinMM.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

namespace winmm_rtmidi
{

// One message as RtMidi delivered it, with its time since midiInStart in milliseconds.
struct ReceivedMessage {
    std::vector<std::uint8_t> bytes;
    DWORD time;
};

class InputDevice final : private ByteStreamSplitter::Sink,
                          private DeviceWorker<ReceivedMessage>::Owner
{
public:
    using Callback = void(CALLBACK*)(HMIDIIN, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

    InputDevice(Callback callback, DWORD_PTR instance);
    ~InputDevice();
    InputDevice(const InputDevice&) = delete;
    InputDevice& operator=(const InputDevice&) = delete;

    bool open(const PortRef& port, HMIDIIN handle);

    MMRESULT prepare(MIDIHDR* header);
    MMRESULT unprepare(MIDIHDR* header);
    MMRESULT addBuffer(MIDIHDR* header);
    MMRESULT start();
    MMRESULT stop();
    MMRESULT reset();
    // MIDIERR_STILLPLAYING while buffers are queued; else closes as close does.
    MMRESULT closeIfIdle();
    // Closes the port and waits for the delivery thread; every queued buffer comes back first.
    void close();

private:
    static void onMessage(double delta, std::vector<unsigned char>* message, void* self);
    void run(ReceivedMessage& message) override;
    void reset(std::deque<ReceivedMessage>& unrun) override;
    void shortMessage(std::uint32_t packed) override;
    void sysExBytes(const std::uint8_t* bytes, std::size_t count) override;
    void sysExEnd(bool complete) override;
    std::size_t writeSysEx(const std::uint8_t* bytes, std::size_t count, DWORD time);
    void endSysEx(bool complete, DWORD time);
    void handBackFilling(UINT message, DWORD time);
    void deliverHeld();
    void returnAll();
    MIDIHDR* takeBuffer();
    void handBack(MIDIHDR* header, DWORD recorded, DWORD time, UINT message = MIM_LONGDATA);
    void notify(UINT message, DWORD_PTR param1, DWORD_PTR param2);

    const Callback callback_;
    const DWORD_PTR instance_;
    HMIDIIN handle_ = nullptr;
    RtMidiErrors errors_;
    // Open with the port: it tells at close whether the system has gone.
    std::unique_ptr<SystemWatch> watch_;
    std::unique_ptr<RtMidiIn> rt_;

    std::atomic<bool> started_{false};
    std::atomic<std::int64_t> startMicros_{0};

    // Buffers queued and not yet being filled, in order, and whether the delivery thread found
    // none and holds input for the next; under the worker's lock.
    std::deque<MIDIHDR*> buffers_;
    bool wanting_ = false;

    // Only the delivery thread touches these: the stream state, what waits for a buffer, and
    // the buffer a SysEx is being written into.
    ByteStreamSplitter splitter_;
    HeldInput held_;
    MIDIHDR* filling_ = nullptr;
    DWORD filled_ = 0;
    DWORD deliveryTime_ = 0;
    // Counts the resets, which may come from inside the application's callback.
    std::uint64_t resets_ = 0;

    // Last, so that its thread has ended before anything it uses goes.
    DeviceWorker<ReceivedMessage> worker_{*this};
};

} // namespace winmm_rtmidi
