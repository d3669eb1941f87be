// One open WinMM output device on an RtMidi output port.
//
// midiOutLongMsg only queues; a sending thread of the device's own hands each message to
// RtMidi (whose sendMessage is not safe to call from two threads, and which blocks on ALSA when
// the sequencer's pool is full) and then reports MOM_DONE. So the caller never waits for a send.
#pragma once

#include "HeaderBook.h"
#include "PortDirectory.h"

#include "winmm/WinMM.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace winmm_rtmidi
{

class OutputDevice
{
public:
    using Callback = void(CALLBACK*)(HMIDIOUT, UINT, DWORD_PTR, DWORD_PTR, DWORD_PTR);

    OutputDevice(Callback callback, DWORD_PTR instance);
    ~OutputDevice();
    OutputDevice(const OutputDevice&) = delete;
    OutputDevice& operator=(const OutputDevice&) = delete;

    bool open(const PortRef& port, HMIDIOUT handle);

    MMRESULT prepare(MIDIHDR* header);
    MMRESULT unprepare(MIDIHDR* header);
    MMRESULT longMsg(MIDIHDR* header);
    MMRESULT reset();
    // Hands back whatever is still queued, then stops the sending thread.
    void close();

    // Messages that could not be sent (port or system gone, too large), counted for diagnosis.
    std::uint64_t failedSends() const { return failedSends_; }

private:
    void run();
    void send(MIDIHDR* header);
    bool portGone();
    void complete(MIDIHDR* header);
    bool onSendingThread() const { return std::this_thread::get_id() == thread_.get_id(); }

    const Callback callback_;
    const DWORD_PTR instance_;
    HMIDIOUT handle_ = nullptr;
    PortRef port_;
    RtMidiErrors errors_;
    std::unique_ptr<SystemWatch> watch_;
    std::unique_ptr<RtMidiOut> rt_;
    std::atomic<bool> gone_{false};
    std::atomic<bool> cancel_{false};
    std::atomic<std::uint64_t> failedSends_{0};
    std::chrono::steady_clock::time_point lastListCheck_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable resetDone_;
    // Prepared headers of this device, and whether each is queued (or being sent).
    HeaderBook headers_;
    std::deque<MIDIHDR*> queue_;
    std::uint64_t resetsAsked_ = 0;
    std::uint64_t resetsDone_ = 0;
    bool quit_ = false;
    std::thread thread_;
};

} // namespace winmm_rtmidi
