/*
 * Turns the marked programs into the sentences the user reads. list() goes through the banks,
 * bankList() folds neighbouring programs of one bank into runs, and writtenText() and dryRunText()
 * set that list beside the number of marks. The phrases are looked up in the PresetExchange
 * context.
 */
#include "PresetDifferences.h"

#include <QCoreApplication>
#include <QStringList>

QString PresetDifferences::list() const
{
    QStringList banks;
    // A bank without marks gives an empty text and is left out, so that no stray separator
    // appears.
    for (int bank = 0; bank < PresetStore::Banks; ++bank)
        if (const QString programs = bankList(bank); !programs.isEmpty())
            banks << programs;
    return banks.join(QStringLiteral("; "));
}

// Runs of neighbouring programs as "first-last", so that a whole bank stays short.
QString PresetDifferences::bankList(int bank) const
{
    QStringList runs;
    int programs = 0;
    for (int first = 0; first < PresetStore::ProgramsPerBank; ++first) {
        if (!marked(bank, first))
            continue;
        // With 5, 7, 8 and 9 marked, first = 5 stays alone and gives "5", then first = 7 extends
        // to last = 9 and gives "7-9"; programs ends at 4.
        int last = first;
        // The bound is tested before marked(), so the search does not ask past the bank's last
        // program.
        while (last + 1 < PresetStore::ProgramsPerBank && marked(bank, last + 1))
            ++last;
        runs << (last == first ? QString::number(first)
                               : QStringLiteral("%1-%2").arg(first).arg(last));
        programs += last - first + 1;
        // The loop's increment then goes on behind the run; otherwise 8 would start a second run,
        // "8-9".
        first = last;
    }
    if (runs.isEmpty())
        return {};
    // The form follows the number of programs, not of runs: "7-9" is one run but takes the plural.
    // The macro only marks the text for the catalogue; the lookup happens in translate() below.
    const char* form = programs == 1 ? QT_TRANSLATE_NOOP("PresetExchange", "bank %1 program %2")
                                     : QT_TRANSLATE_NOOP("PresetExchange", "bank %1 programs %2");
    return QCoreApplication::translate("PresetExchange", form)
        .arg(bank)
        .arg(runs.join(QStringLiteral(", ")));
}

QString PresetDifferences::writtenText() const
{
    if (count() == 0)
        return QCoreApplication::translate("PresetExchange",
                                           "none of the %1 presets differed, so none was written")
            .arg(PresetStore::Programs);
    return QCoreApplication::translate("PresetExchange",
                                       "%1 of the %2 presets differed and were written: %3")
        .arg(count())
        .arg(PresetStore::Programs)
        .arg(list());
}

QString PresetDifferences::dryRunText(const QString& file) const
{
    if (count() == 0)
        return QCoreApplication::translate("PresetExchange",
                                           "Dry run, nothing was written: the %1 presets on the "
                                           "Kelvane+ equal those of %2")
            .arg(PresetStore::Programs)
            .arg(file);
    // File name and list go in with one arg() call, so a "%4" inside the file name is not taken
    // for a placeholder.
    return QCoreApplication::translate("PresetExchange",
                                       "Dry run, nothing was written: %1 of the %2 presets on the "
                                       "Kelvane+ differ from %3 and would be written: %4")
        .arg(count())
        .arg(PresetStore::Programs)
        .arg(file, list());
}
