// The port locks of several updaters on one machine, each a PortLock of its own: a port held by
// one is refused to the others, and a refused updater holds nothing.
#include "PortLock.h"

#include <QTemporaryDir>
#include <QtTest>

namespace
{

const PortLock::Port InA{QStringLiteral("in"), QStringLiteral("Synth A")};
const PortLock::Port OutA{QStringLiteral("out"), QStringLiteral("Synth A")};
const PortLock::Port OutB{QStringLiteral("out"), QStringLiteral("Synth B")};

} // namespace

class PortLockTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void refusedUpdaterHoldsNothing();

private:
    QTemporaryDir runtime;
};

void PortLockTest::initTestCase()
{
    // The locks go to a folder of this run only.
    QVERIFY(runtime.isValid());
    qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
}

// The second updater gets its input port, then finds its output port taken: it must let the
// input go again, or a third updater would be refused a port nobody uses.
void PortLockTest::refusedUpdaterHoldsNothing()
{
    PortLock first;
    QVERIFY(first.acquire({OutB}));

    PortLock second;
    QVERIFY(!second.acquire({InA, OutB}));
    QCOMPARE(second.busyPort(), OutB.name);
    QVERIFY(second.refusal().contains(QLatin1String("\"Synth B\"")));

    PortLock third;
    QVERIFY(third.acquire({InA, OutA}));
    PortLock fourth;
    QVERIFY(!fourth.acquire({OutB}));

    // Once the others let go, the second updater has both.
    first.release();
    third.release();
    QVERIFY(second.acquire({InA, OutB}));
}

QTEST_GUILESS_MAIN(PortLockTest)
#include "PortLockTest.moc"
