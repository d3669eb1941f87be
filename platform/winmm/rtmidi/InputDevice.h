// One open WinMM input device on an RtMidi input port.
//
// RtMidi calls back on a thread of its own (JACK's realtime process thread, or RtMidi's ALSA
// reader); that thread only copies the message into a queue. A delivery thread of ours fills
// the queued buffers and makes the WinMM callbacks, so the application's callback never runs
// on the realtime thread and never races with a reset.
#pragma once

#include "ByteStreamSplitter.h"
#include "HeaderBook.h"
#include "PortDirectory.h"

#include "winmm/WinMM.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace winmm_rtmidi
{

class InputDevice : private ByteStreamSplitter::Sink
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
    // Closes the port and waits for the delivery thread; every queued buffer comes back first.
    void close();

    // Messages that found no buffer, counted for diagnosis.
    std::uint64_t dropped() const { return dropped_; }

private:
    struct Received {
        std::vector<std::uint8_t> bytes;
        DWORD time;
    };

    static void onMessage(double delta, std::vector<unsigned char>* message, void* self);
    void run();
    void deliver(const Received& message);
    void shortMessage(std::uint32_t packed) override;
    void sysExBytes(const std::uint8_t* bytes, std::size_t count) override;
    void sysExEnd(bool complete) override;
    void returnAll();
    MIDIHDR* takeBuffer();
    void handBack(MIDIHDR* header, DWORD recorded, DWORD time, UINT message = MIM_LONGDATA);
    void notify(UINT message, DWORD_PTR param1, DWORD_PTR param2);
    bool onDeliveryThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    const Callback callback_;
    const DWORD_PTR instance_;
    HMIDIIN handle_ = nullptr;
    RtMidiErrors errors_;
    std::unique_ptr<SystemWatch> watch_;
    std::unique_ptr<RtMidiIn> rt_;

    std::atomic<bool> started_{false};
    std::atomic<std::uint64_t> dropped_{0};
    std::atomic<std::int64_t> startMicros_{0};

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable resetDone_;
    // Prepared headers of this device, and whether each is queued (or being filled).
    HeaderBook headers_;
    std::deque<MIDIHDR*> queue_;
    std::deque<Received> received_;
    std::uint64_t resetsAsked_ = 0;
    std::uint64_t resetsDone_ = 0;
    bool quit_ = false;
    std::thread thread_;

    // Only the delivery thread touches these: the stream state, the buffer a SysEx is being
    // written into, and whether the rest of the current SysEx is lost for want of a buffer.
    ByteStreamSplitter splitter_;
    MIDIHDR* filling_ = nullptr;
    DWORD filled_ = 0;
    bool losingSysEx_ = false;
    DWORD deliveryTime_ = 0;
};

} // namespace winmm_rtmidi
