// What a busy MIDI cable carries besides the instrument's replies: SysEx of other makers or
// devices, channel and real-time bytes, broken frames. None of it is a reply of the instrument.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim
{

enum class Noise {
    None,
    OtherMakerSysEx,  // complete SysEx of another maker, reply bytes where ours would be
    WrongDeviceSysEx, // our maker identifier with a wrong device byte
    ShortMessages,    // clock F8, active sensing FE, note on 90 3C 64
    MalformedFrames,  // a truncated header without F7, an empty message, F0 F7
    All,              // each of the above in turn
};

class NoiseSource
{
public:
    explicit NoiseSource(Noise noise = Noise::None) : noise_(noise) {}

    bool enabled() const { return noise_ != Noise::None; }
    // The next noise message, in a fixed rotation through the chosen kind(s).
    std::vector<std::uint8_t> next();

private:
    Noise noise_;
    std::size_t position_ = 0;
};

} // namespace sim
