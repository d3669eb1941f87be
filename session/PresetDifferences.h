// Which programs a restore found different from the file: the ones it wrote, or, in a dry run,
// the ones it would write. Kept as one mark per program, so a program written twice counts once
// and the list comes out in walk order whatever order the marks came in.
#pragma once

#include "PresetStore.h"

#include <QString>

#include <bitset>

class PresetDifferences
{
public:
    void clear() { marks_.reset(); }
    void mark(int bank, int program);
    int count() const { return static_cast<int>(marks_.count()); }
    bool marked(int bank, int program) const;

    // The programs as the user names them, bank by bank, runs of programs joined:
    // "bank 0 programs 5, 7-9; bank 3 program 0". Empty when none.
    QString list() const;
    // The restore's report: how many of the presets differed and were written, and which; or,
    // for a dry run, which differ from file and would be written.
    QString writtenText() const;
    QString dryRunText(const QString& file) const;

private:
    static int index(int bank, int program)
    {
        return bank * PresetStore::ProgramsPerBank + program;
    }
    QString bankList(int bank) const;

    std::bitset<PresetStore::Programs> marks_;
};
