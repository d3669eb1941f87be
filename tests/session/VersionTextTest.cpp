// How the program writes a firmware version: the instrument's own form, major, a dot and two
// minor digits, for what the instrument reports and for the firmware the program carries alike.
#include "FirmwareTransfer.h"

#include <QtTest>

class VersionTextTest : public QObject
{
    Q_OBJECT

private slots:
    void form_data()
    {
        QTest::addColumn<int>("word");
        QTest::addColumn<QString>("text");
        // Major in the low byte, minor above it.
        QTest::newRow("the built-in 2.4") << 0x2802 << "2.40";
        QTest::newRow("minor below ten") << 0x0402 << "2.04";
        QTest::newRow("first split version") << 0x0A02 << "2.10";
        QTest::newRow("last single version") << 0x0902 << "2.09";
        QTest::newRow("no minor") << 0x0003 << "3.00";
        QTest::newRow("nothing reported") << 0x0000 << "0.00";
    }
    void form()
    {
        QFETCH(int, word);
        QFETCH(QString, text);
        QCOMPARE(DeviceLink::versionDisplayText(word), text);
        QCOMPARE(FirmwareTransfer::nowRunsText(word),
                 QStringLiteral("The Kelvane+ now runs firmware %1.").arg(text));
    }

    // The image named 2.4 is written as the instrument will report it once it runs it.
    void builtInFirmware()
    {
        QCOMPARE(FirmwareTransfer::imageVersionText(), QStringLiteral("2.40"));
    }
};

QTEST_GUILESS_MAIN(VersionTextTest)
#include "VersionTextTest.moc"
