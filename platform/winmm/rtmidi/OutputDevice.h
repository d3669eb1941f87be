// One open WinMM output device on an RtMidi output port.
//
// midiOutLongMsg only queues; a sending thread of the device's own hands each message to
// RtMidi (whose sendMessage is not safe to call from two threads, and which blocks on ALSA when
// the sequencer's pool is full) and then reports MOM_DONE. So the caller never waits for a send.
// Where the system takes a message at once without blocking (JACK, with room in the cycle) and
// nothing is queued before it, the caller hands it over itself; MOM_DONE still comes from the
// sending thread.
#pragma once

#include "DeviceWorker.h"
#include "PortDirectory.h"

#include "winmm/OtherWriters.h"
#include "winmm/WinMM.h"

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <string>

namespace winmm_rtmidi
{

class OutputDevice final : private DeviceWorker<MIDIHDR*>::Owner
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
    // Who else writes to the port this output is connected to.
    MMRESULT otherWriters(OtherWriters& record);
    MMRESULT reset();
    // MIDIERR_STILLPLAYING while messages are queued; else closes as close does.
    MMRESULT closeIfIdle();
    // Hands back whatever is still queued, then stops the sending thread.
    void close();

private:
    void run(MIDIHDR*& header) override;
    void finish(MIDIHDR*& header) override;
    void reset(std::deque<MIDIHDR*>& unrun) override;
    void send(MIDIHDR* header);
    bool sendAtOnce(MIDIHDR* header);
    void handOver(MIDIHDR* header);
    bool portGone();
    void complete(MIDIHDR* header);

    const Callback callback_;
    const DWORD_PTR instance_;
    HMIDIOUT handle_ = nullptr;
    PortRef port_;
    std::string ownPort_;
    RtMidiErrors errors_;
    std::unique_ptr<SystemWatch> watch_;
    std::unique_ptr<RtMidiOut> rt_;
    std::atomic<bool> gone_{false};
    std::atomic<bool> cancel_{false};
    std::chrono::steady_clock::time_point lastListCheck_;

    // Last, so that its thread has ended before anything it uses goes.
    DeviceWorker<MIDIHDR*> worker_{*this};
};

} // namespace winmm_rtmidi
