// The window's copy of every preset of the instrument: 16 banks of 128 programs of 256 bytes, in
// one piece, so that a whole exchange runs without allocation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

struct PresetStore {
    static constexpr int Banks = 16;
    static constexpr int ProgramsPerBank = 128;
    static constexpr std::size_t ProgramBytes = 256;
    static constexpr std::size_t BankBytes = ProgramsPerBank * ProgramBytes;
    static constexpr std::size_t TotalBytes = Banks * BankBytes;
    static constexpr int Programs = Banks * ProgramsPerBank;
    // In bank 0 the store holds byte 128 of every program this much above (modulo 256) what the
    // device sends and receives: that is how the instrument's own tools keep a bank-0 program.
    // What the byte and the offset mean lies in the device's preset format, which this program
    // does not interpret; it only takes the offset off for the device and puts it back.
    static constexpr std::size_t BankZeroAdjustedByte = 128;
    static constexpr std::uint8_t BankZeroAdjustment = 2;

    static constexpr bool contains(int bank, int program)
    {
        return bank >= 0 && bank < Banks && program >= 0 && program < ProgramsPerBank;
    }

    // Null outside the 16 banks: the store is never addressed beyond its end.
    std::uint8_t* program(int bank, int program)
    {
        return contains(bank, program) ? bytes + offset(bank, program) : nullptr;
    }
    const std::uint8_t* program(int bank, int program) const
    {
        return contains(bank, program) ? bytes + offset(bank, program) : nullptr;
    }

    // A stored program as the device sends it, into out; a program the device sent, into the store.
    // Both false, touching nothing, outside the 16 banks.
    bool toDevice(int bank, int program, std::uint8_t* out) const
    {
        const std::uint8_t* stored = this->program(bank, program);
        if (stored == nullptr)
            return false;
        std::memcpy(out, stored, ProgramBytes);
        if (bank == 0)
            out[BankZeroAdjustedByte] -= BankZeroAdjustment;
        return true;
    }
    bool fromDevice(int bank, int program, const std::uint8_t* device)
    {
        std::uint8_t* stored = this->program(bank, program);
        if (stored == nullptr)
            return false;
        std::memcpy(stored, device, ProgramBytes);
        if (bank == 0)
            stored[BankZeroAdjustedByte] += BankZeroAdjustment;
        return true;
    }

    std::uint8_t bytes[TotalBytes] = {};

private:
    static constexpr std::size_t offset(int bank, int program)
    {
        return static_cast<std::size_t>(bank) * BankBytes +
               static_cast<std::size_t>(program) * ProgramBytes;
    }
};

static_assert(PresetStore::TotalBytes == 524288, "16 banks x 128 programs x 256 bytes");
