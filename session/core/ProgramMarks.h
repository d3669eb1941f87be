// One mark per program of the instrument, so a program marked twice counts once and the marks
// come out in walk order whatever order they came in. Outside the 16 banks nothing is marked.
#pragma once

#include "PresetStore.h"

#include <bitset>
#include <cstddef>

class ProgramMarks
{
public:
    void clear() { marks_.reset(); }
    void mark(int bank, int program)
    {
        if (PresetStore::contains(bank, program))
            marks_.set(index(bank, program));
    }
    int count() const { return static_cast<int>(marks_.count()); }
    bool marked(int bank, int program) const
    {
        return PresetStore::contains(bank, program) && marks_.test(index(bank, program));
    }

private:
    static std::size_t index(int bank, int program)
    {
        const int position = bank * PresetStore::ProgramsPerBank + program;
        return static_cast<std::size_t>(position);
    }

    std::bitset<PresetStore::Programs> marks_;
};
