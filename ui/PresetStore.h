// The window's copy of every preset of the instrument: 16 banks of 128 programs of 256 bytes, in
// one piece, so that a whole exchange runs without allocation.
#pragma once

#include <cstddef>
#include <cstdint>

struct PresetStore {
    static constexpr int Banks = 16;
    static constexpr int ProgramsPerBank = 128;
    static constexpr std::size_t ProgramBytes = 256;
    static constexpr std::size_t BankBytes = ProgramsPerBank * ProgramBytes;
    static constexpr std::size_t TotalBytes = Banks * BankBytes;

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

    std::uint8_t bytes[TotalBytes] = {};

private:
    static constexpr std::size_t offset(int bank, int program)
    {
        return static_cast<std::size_t>(bank) * BankBytes +
               static_cast<std::size_t>(program) * ProgramBytes;
    }
};

static_assert(PresetStore::TotalBytes == 524288, "16 banks x 128 programs x 256 bytes");
