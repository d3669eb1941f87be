// The bar's pace: replies far faster than frames make one repaint per frame, the latest count in
// it; the first count after a pause and the end show at once.
#include "ProgressPace.h"

#include <QProgressBar>
#include <QSignalSpy>
#include <QtTest>

class ProgressPaceTest : public QObject
{
    Q_OBJECT

private slots:
    void init()
    {
        bar = std::make_unique<QProgressBar>();
        bar->setRange(0, Total);
        bar->setValue(0);
        formats = 0;
        pace = std::make_unique<ProgressPace>();
    }

    void aBurstWithinAFrameShowsItsFirstAtOnceAndItsLastAtTheFramesEnd()
    {
        QSignalSpy shown(bar.get(), &QProgressBar::valueChanged);
        for (int count = 1; count <= 200; ++count)
            feed(count);
        QCOMPARE(bar->value(), 1);
        QCOMPARE(shown.count(), 1);
        QCOMPARE(formats, 1); // the text is made only for what is shown
        QTRY_COMPARE(bar->value(), 200);
        QCOMPARE(shown.count(), 2);
        QCOMPARE(formats, 2);
        QCOMPARE(bar->format(), QStringLiteral("200 of %1").arg(Total));
    }

    void theEndShowsAtOnceWithinAFrame()
    {
        feed(1);
        feed(2);
        feed(Total);
        QCOMPARE(bar->value(), Total);
        QCOMPARE(bar->format(), QStringLiteral("%1 of %1").arg(Total));
        // Nothing older lands after it.
        QTest::qWait(3 * ProgressPace::frameMilliseconds(bar.get()));
        QCOMPARE(bar->value(), Total);
    }

    void aCountAfterAQuietFrameShowsAtOnce()
    {
        feed(1);
        QTest::qWait(3 * ProgressPace::frameMilliseconds(bar.get()));
        feed(7);
        QCOMPARE(bar->value(), 7);
    }

    void aFrameIsTheDisplaysOwnAndAtLeastAMillisecond()
    {
        const int frame = ProgressPace::frameMilliseconds(bar.get());
        QVERIFY(frame >= 1);
        QVERIFY(frame <= 1000 / 10); // no display shows fewer than ten frames a second
    }

private:
    static constexpr int Total = 10848;

    void feed(int count)
    {
        pace->show(bar.get(), count, [this, count] {
            ++formats;
            return QStringLiteral("%1 of %2").arg(count).arg(Total);
        });
    }

    std::unique_ptr<QProgressBar> bar;
    std::unique_ptr<ProgressPace> pace;
    int formats = 0;
};

QTEST_MAIN(ProgressPaceTest)
#include "ProgressPaceTest.moc"
