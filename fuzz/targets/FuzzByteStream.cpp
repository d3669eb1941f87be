// Arbitrary bytes into the input's byte-stream splitter, cut into pieces as RtMidi might hand
// them over (byte 0 picks the piece length). Whatever comes in, what comes out must be what the
// window may rely on: short messages of one status and data bytes, and SysEx runs that open
// with F0, hold only data bytes and close with F7 exactly when reported complete.
#include "winmm/rtmidi/ByteStreamSplitter.h"

#include <cstdint>
#include <cstdlib>

namespace
{

struct Checker final : winmm_rtmidi::ByteStreamSplitter::Sink {
    bool open = false;
    bool endsWithF7 = false;

    void shortMessage(std::uint32_t packed) override
    {
        const std::uint8_t status = packed & 0xFF;
        if (status < 0x80 || status == 0xF0 || status == 0xF7 || (packed & 0x80808000u) != 0 ||
            packed > 0xFFFFFF)
            std::abort();
    }

    void sysExBytes(const std::uint8_t* bytes, std::size_t count) override
    {
        if (count == 0 || endsWithF7)
            std::abort();
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t byte = bytes[i];
            const bool opening = !open && i == 0 && byte == 0xF0;
            const bool closing = i + 1 == count && byte == 0xF7;
            if (byte >= 0x80 && !opening && !closing)
                std::abort();
            if (!open && !opening)
                std::abort();
            open = true;
            endsWithF7 = closing;
        }
    }

    void sysExEnd(bool complete) override
    {
        if (!open || complete != endsWithF7)
            std::abort();
        open = false;
        endsWithF7 = false;
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t piece = data[0] == 0 ? size : data[0];
    winmm_rtmidi::ByteStreamSplitter splitter;
    Checker checker;
    for (std::size_t at = 1; at < size; at += piece) {
        const std::size_t count = at + piece <= size ? piece : size - at;
        splitter.feed(data + at, count, checker);
        if (splitter.inSysEx() != checker.open)
            std::abort();
    }
    return 0;
}
