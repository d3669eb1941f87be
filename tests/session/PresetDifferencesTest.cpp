// The restore's list of the programs that differed: bank by bank, runs joined, each program once.
#include "PresetDifferences.h"

#include <QtTest>

#include <utility>
#include <vector>

using Marks = std::vector<std::pair<int, int>>;
// The alias is needed here: written out, the comma in std::pair<int, int> would split the macro's
// argument. Without the metatype, QFETCH could not read the column back.
Q_DECLARE_METATYPE(Marks)

class PresetDifferencesTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test finds this by the _data suffix and runs list() once for each row.
    void list_data()
    {
        QTest::addColumn<Marks>("marks");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("list");
        QTest::newRow("none") << Marks{} << 0 << "";
        QTest::newRow("one") << Marks{{3, 77}} << 1 << "bank 3 program 77";
        QTest::newRow("twice the same") << Marks{{3, 77}, {3, 77}} << 1 << "bank 3 program 77";
        // Programs 7, 8 and 9 join although 9 is marked first; 5 stays apart because 6 is missing,
        // and 0 and 127 are not neighbours.
        QTest::newRow("runs, out of order")
            << Marks{{0, 9}, {0, 5}, {0, 7}, {0, 8}, {15, 127}, {15, 0}} << 6
            << "bank 0 programs 5, 7-9; bank 15 programs 0, 127";
        // Each mark has one number just past its range: bank 16, bank -1, program 128. None may be
        // counted or listed.
        QTest::newRow("outside the banks") << Marks{{16, 0}, {-1, 3}, {2, 128}} << 0 << "";
        Marks whole;
        for (int program = 0; program < PresetStore::ProgramsPerBank; ++program)
            whole.emplace_back(1, program);
        QTest::newRow("a whole bank") << whole << 128 << "bank 1 programs 0-127";
    }
    void list()
    {
        // Name and type must match the column added in list_data(), or the fetch fails at run
        // time.
        QFETCH(Marks, marks);
        QFETCH(int, count);
        QFETCH(QString, list);
        PresetDifferences differences;
        for (const auto& [bank, program] : marks)
            differences.mark(bank, program);
        QCOMPARE(differences.count(), count);
        QCOMPARE(differences.list(), list);
        differences.clear();
        QCOMPARE(differences.count(), 0);
    }

    void texts()
    {
        PresetDifferences differences;
        // Checked before the first mark, since the same object is reused below; 2048 is 16 banks
        // of 128 programs.
        QCOMPARE(differences.writtenText(),
                 QStringLiteral("none of the 2048 presets differed, so none was written"));
        QCOMPARE(differences.dryRunText(QStringLiteral("/tmp/a.syx")),
                 QStringLiteral("Dry run, nothing was written: the 2048 presets on the Kelvane+ "
                                "equal those of /tmp/a.syx"));
        differences.mark(2, 4);
        differences.mark(2, 5);
        QCOMPARE(differences.writtenText(),
                 QStringLiteral("2 of the 2048 presets differed and were written: bank 2 "
                                "programs 4-5"));
        QCOMPARE(differences.dryRunText(QStringLiteral("/tmp/a.syx")),
                 QStringLiteral("Dry run, nothing was written: 2 of the 2048 presets on the "
                                "Kelvane+ differ from /tmp/a.syx and would be written: bank 2 "
                                "programs 4-5"));
    }
};

// Runs on a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(PresetDifferencesTest)
#include "PresetDifferencesTest.moc"
