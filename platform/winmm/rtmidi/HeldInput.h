// What an input device holds while the application has no buffer queued: the messages of the
// byte stream, in order, in a bounded store. A SysEx that does not fit loses what is held of it
// and the rest of it, and ends as an error; a short message that does not fit is lost.
//
// The application queues a fresh buffer only as it handles each one, so a burst on JACK, ALSA or
// USB (a long SysEx and a reply right behind it) arrives while none is queued; a cable would give
// it a third of a second per kilobyte to catch up, these give it microseconds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace winmm_rtmidi
{

class HeldInput
{
public:
    // Twenty seconds of a MIDI cable at its full 3,125 bytes per second, more than twenty of the
    // longest SysEx a busy line carries (3 KiB) and two hundred of the instrument's longest reply:
    // a stall of the application that long loses nothing, for a little memory of the process.
    static constexpr std::size_t Capacity = 64 * 1024;
    // What a held short message takes of the store: its packed form.
    static constexpr std::size_t ShortCost = sizeof(std::uint32_t);
    // What the end of a held SysEx takes, set aside with its first bytes so the end always fits.
    static constexpr std::size_t EndCost = 1;

    enum class Kind { Short, SysExBytes, SysExEnd };

    struct Item {
        Kind kind;
        std::uint32_t time;
        std::uint32_t packed;            // Short
        bool complete;                   // SysExEnd: ended by its F7 and nothing of it lost
        std::vector<std::uint8_t> bytes; // SysExBytes, of which the first `taken` are delivered
        std::size_t taken;
        std::size_t cost;
    };

    explicit HeldInput(std::size_t capacity = Capacity) : capacity_(capacity) {}

    void holdShort(std::uint32_t packed, std::uint32_t time);
    // The next bytes of a SysEx; the first bytes of one begin with F0, bytes without it carry on a
    // SysEx whose first bytes went straight into a buffer.
    void holdSysExBytes(const std::uint8_t* bytes, std::size_t count, std::uint32_t time);
    void holdSysExEnd(bool complete, std::uint32_t time);

    // Nothing held and no SysEx under way in the store: new input may go straight to a buffer.
    bool empty() const { return items_.empty() && open_ == Open::None; }
    // The oldest item, null when none.
    const Item* front() const { return items_.empty() ? nullptr : &items_.front(); }
    // Of the oldest item, which holds SysEx bytes, count more bytes went into buffers; it goes
    // once all have.
    void take(std::size_t count);
    // The oldest item was delivered.
    void pop();
    // Everything held is dropped (the port was reset).
    void clear();
    std::size_t used() const { return used_; }

private:
    enum class Open { None, Keeping, Losing, Gone };

    void open(bool startsHere);
    void loseOpenSysEx();

    std::size_t capacity_;
    std::size_t used_ = 0;
    std::deque<Item> items_;
    // The SysEx under way in the store: its bytes kept, lost from some point on (its end is kept
    // as an error), or lost whole with its end (nothing of it reached the store or a buffer).
    Open open_ = Open::None;
    std::size_t endCost_ = 0;
};

} // namespace winmm_rtmidi
