// What the preset exchange asks for its messages, wherever they go, and the preset reply it
// reads: the link's, as decoded last.
#pragma once

#include <cstdint>

class PresetWriter
{
public:
    virtual ~PresetWriter() = default;

    virtual void requestPreset(std::uint8_t program, std::uint8_t bank) = 0;
    // One program in the device's form, PresetStore::ProgramBytes long.
    virtual void writePreset(std::uint8_t program, std::uint8_t bank,
                             const std::uint8_t* bytes) = 0;
    // The payload of the preset reply decoded last, and its length in bytes.
    virtual const std::uint8_t* receivedPreset() const = 0;
    virtual std::int32_t receivedLength() const = 0;
};
