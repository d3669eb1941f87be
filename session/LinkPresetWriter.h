// The preset exchange's messages onto the link's port, and the preset reply the link decoded.
#pragma once

#include "DeviceLink.h"
#include "PresetWriter.h"

#include <cstring>

class LinkPresetWriter : public PresetWriter
{
public:
    explicit LinkPresetWriter(DeviceLink& link) : link_(link) {}

    void requestPreset(std::uint8_t program, std::uint8_t bank) override
    {
        link_.requestPreset(program, bank);
    }
    // The link sends a program from its preset buffer.
    void writePreset(std::uint8_t program, std::uint8_t bank, const std::uint8_t* bytes) override
    {
        std::memcpy(link_.preset, bytes, sizeof link_.preset);
        link_.sendPreset(program, bank);
    }
    const std::uint8_t* receivedPreset() const override { return link_.preset; }
    std::int32_t receivedLength() const override { return link_.presetLength; }

private:
    DeviceLink& link_;
};
