// Which programs a restore found different from the file: the ones it wrote, or, in a dry run,
// the ones it would write; the exchange's marks (ProgramMarks) with the texts the user reads.
#pragma once

#include "ProgramMarks.h"

#include <QString>

class PresetDifferences : public ProgramMarks
{
public:
    PresetDifferences() = default;
    explicit PresetDifferences(const ProgramMarks& marks) : ProgramMarks(marks) {}

    // The programs as the user names them, bank by bank, runs of programs joined:
    // "bank 0 programs 5, 7-9; bank 3 program 0". Empty when none.
    QString list() const;
    // The restore's report: how many of the presets differed and were written, and which; or,
    // for a dry run, which differ from file and would be written.
    QString writtenText() const;
    QString dryRunText(const QString& file) const;

private:
    QString bankList(int bank) const;
};
