#include "HeldInput.h"

#include <algorithm>
#include <iterator>

namespace winmm_rtmidi
{

namespace
{

constexpr std::uint8_t SysExStart = 0xF0;

} // namespace

void HeldInput::holdShort(std::uint32_t packed, std::uint32_t time)
{
    if (used_ + ShortCost > capacity_)
        return;
    used_ += ShortCost;
    items_.push_back({Kind::Short, time, packed, false, {}, 0, ShortCost});
}

void HeldInput::holdSysExBytes(const std::uint8_t* bytes, std::size_t count, std::uint32_t time)
{
    if (count == 0)
        return;
    if (open_ == Open::None)
        open(bytes[0] == SysExStart);
    if (open_ == Open::Keeping && used_ + count > capacity_)
        loseOpenSysEx();
    if (open_ != Open::Keeping)
        return;
    used_ += count;
    items_.push_back({Kind::SysExBytes, time, 0, false, {bytes, bytes + count}, 0, 0});
}

void HeldInput::holdSysExEnd(bool complete, std::uint32_t time)
{
    if (open_ == Open::None)
        open(false);
    const Open ended = open_;
    const std::size_t cost = endCost_;
    open_ = Open::None;
    endCost_ = 0;
    if (ended == Open::Gone)
        return;
    items_.push_back({Kind::SysExEnd, time, 0, complete && ended == Open::Keeping, {}, 0, cost});
}

void HeldInput::take(std::size_t count)
{
    Item& item = items_.front();
    item.taken += count;
    used_ -= count;
    if (item.taken == item.bytes.size())
        items_.pop_front();
}

void HeldInput::pop()
{
    used_ -= items_.front().cost;
    items_.pop_front();
}

void HeldInput::clear()
{
    items_.clear();
    used_ = 0;
    open_ = Open::None;
    endCost_ = 0;
}

// A SysEx begun in a buffer must end there, so its end is kept even in a full store; only one can
// be under way, so this stays bounded. One begun here that cannot even set its end aside is lost
// whole: nothing of it reached a buffer.
void HeldInput::open(bool startsHere)
{
    if (used_ + EndCost <= capacity_) {
        used_ += EndCost;
        endCost_ = EndCost;
        open_ = Open::Keeping;
        return;
    }
    endCost_ = 0;
    open_ = startsHere ? Open::Gone : Open::Losing;
}

// What is held of it would reach the application as data without its end: it goes, back to its
// first bytes or to the end of the SysEx before it. Realtime bytes lifted out of it stay, and so
// does what is already in a buffer.
void HeldInput::loseOpenSysEx()
{
    auto first = items_.end();
    while (first != items_.begin()) {
        const Item& item = *std::prev(first);
        if (item.kind == Kind::SysExEnd)
            break;
        --first;
        if (item.kind == Kind::SysExBytes && item.bytes.front() == SysExStart)
            break;
    }
    const auto lost = std::remove_if(first, items_.end(), [&](const Item& item) {
        if (item.kind != Kind::SysExBytes)
            return false;
        used_ -= item.bytes.size() - item.taken;
        return true;
    });
    items_.erase(lost, items_.end());
    open_ = Open::Losing;
}

} // namespace winmm_rtmidi
