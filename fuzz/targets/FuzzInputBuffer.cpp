// Arbitrary bytes as one received input buffer, taken as the receiver takes it. Besides what the
// sanitizers see, what it is handed must be the buffer's last whole SysEx without its real-time
// bytes, or nothing: found here backwards from the end, after leaving the real-time bytes out.
// Byte 0 above 0 makes the platform claim that many bytes more than the buffer holds.
#include "MidiEvent.h"
#include "MidiPort.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint8_t Start = 0xF0;
constexpr std::uint8_t End = 0xF7;
constexpr std::uint8_t FirstRealTime = 0xF8;
constexpr std::uint8_t Status = 0x80;

Bytes lastWholeSysEx(const std::uint8_t* data, std::size_t size)
{
    Bytes clean;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] < FirstRealTime)
            clean.push_back(data[i]);
    for (std::size_t end = clean.size(); end-- > 0;) {
        if (clean[end] != End)
            continue;
        std::size_t first = end;
        while (first > 0 && clean[first - 1] < Status)
            --first;
        if (first > 0 && clean[first - 1] == Start)
            return Bytes(clean.begin() + static_cast<std::ptrdiff_t>(first - 1),
                         clean.begin() + static_cast<std::ptrdiff_t>(end + 1));
    }
    return {};
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t length = size - 1;
    // Exactly the bytes given, so a read beyond them shows under ASan.
    auto* block = new std::uint8_t[length];
    std::memcpy(block, data + 1, length);
    auto* header = new MIDIHDR{};
    header->lpData = reinterpret_cast<LPSTR>(block);
    header->dwBufferLength = static_cast<DWORD>(length);
    header->dwBytesRecorded = static_cast<DWORD>(length + data[0]);
    const Bytes expected = lastWholeSysEx(data + 1, length);

    MidiEvent event(header);
    MIDIHDR* taken = nullptr;
    if (!MidiEvent::take(&event, taken) || taken != header)
        std::abort();
    if (taken->dwBytesRecorded != expected.size() ||
        !std::equal(expected.begin(), expected.end(), block))
        std::abort();
    MidiPort::freeBuffer(taken);
    return 0;
}
