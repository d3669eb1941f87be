// Messages counted by kind, as they cross the wire in one direction: a frame of ours (F0 00 11 22
// 02 ... F7) by its command or reply byte, anything else (channel messages, noise, cut-off
// frames) as other. Both sides of a link can then be compared kind by kind.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace sim
{

class TrafficCount
{
public:
    void count(const std::uint8_t* message, std::size_t length);
    void count(const std::vector<std::uint8_t>& message) { count(message.data(), message.size()); }

    std::uint64_t total() const { return total_; }
    // Frames with this command or reply byte.
    std::uint64_t with(std::uint8_t commandOrReply) const;
    // Frames with a command or reply byte from first to last.
    std::uint64_t withAnyOf(std::uint8_t first, std::uint8_t last) const;
    // Everything that is not one of our frames.
    std::uint64_t other() const;

private:
    static constexpr std::size_t DataValues = 0x80;
    std::array<std::uint64_t, DataValues> byCommand_{};
    std::uint64_t total_ = 0;
};

} // namespace sim
