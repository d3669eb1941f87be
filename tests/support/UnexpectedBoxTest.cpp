// A modal box that the test did not expect fails the test at once, naming its text, and the
// run goes on; a box a closer expects does not. CTest passes this program when its output
// names the unexpected box (it fails itself, as any test meeting such a box would).
#include "ModalCloser.h"
#include "TestMain.h"

#include <QMessageBox>
#include <QtTest>

class UnexpectedBoxTest : public QObject
{
    Q_OBJECT

private slots:
    void unexpectedBoxFailsAtOnce()
    {
        QMessageBox::warning(nullptr, QStringLiteral("Kelvane+ Update"),
                             QStringLiteral("A box nobody waits for"));
    }
    void expectedBoxIsTheCloserLets()
    {
        ModalCloser closer;
        QMessageBox::information(nullptr, QStringLiteral("Kelvane+ Update"),
                                 QStringLiteral("A box the test waits for"));
        QCOMPARE(closer.boxes.size(), 1);
    }
};

KELVANE_WINDOW_TEST_MAIN(UnexpectedBoxTest)
#include "UnexpectedBoxTest.moc"
