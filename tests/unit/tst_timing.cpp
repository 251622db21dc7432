/*
 * Checks the real timing of Debounced and Throttled with a live event loop. Debounced restarts its
 * delay on every call and finally runs once with the last value; Throttled runs its action queued,
 * and defers a call made within its delay of the last run. Throttled also accepts a clock
 * function, which the cases here replace with a scripted value so the comparison against the last
 * run time can be tested exactly while its timer stays real.
 */
#include "model/debounced.h"
#include "model/throttled.h"

#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTest>

class TestTiming : public QObject
{
    Q_OBJECT
private slots:
    void debounceRunsOnceWithLastValue()
    {
        QStringList calls;
        QElapsedTimer sinceLast;
        qint64 delayAfterLast = -1;
        // Delay of 0.4 s; the callback records each value and the time since the latest call.
        Debounced<QString> debounced(0.4, [&](const QString &v) {
            calls << v;
            delayAfterLast = sinceLast.elapsed();
        });
        for (int i = 1; i <= 5; ++i) {
            debounced.call(QString::number(i));
            // Restarted after every call, so at run time it measures from the fifth call only.
            sinceLast.start();
            if (i < 5)
                QTest::qWait(100);
        }
        QTRY_COMPARE_WITH_TIMEOUT(calls.size(), 1, 2000);
        QCOMPARE(calls.first(), QStringLiteral("5"));
        // At least the full 0.4 s after the last call, minus 10 ms for timer slack.
        QVERIFY2(delayAfterLast >= 390, qPrintable(QString::number(delayAfterLast)));
        // The pending run is used up, so nothing follows it.
        QTest::qWait(500);
        QCOMPARE(calls.size(), 1);
    }

    void debounceCancel()
    {
        QStringList calls;
        Debounced<QString> debounced(0.1, [&](const QString &v) { calls << v; });
        debounced.call(QStringLiteral("a"));
        // Cancel drops the pending value; a later call starts a new delay as usual.
        debounced.cancel();
        QTest::qWait(250);
        QVERIFY(calls.isEmpty());
        debounced.call(QStringLiteral("b"));
        QTRY_COMPARE(calls, QStringList {QStringLiteral("b")});
    }

    // A scripted clock makes the strict comparison observable; the timer itself is real.
    void throttleTiming_data()
    {
        QTest::addColumn<double>("secondsAfterRun");
        QTest::addColumn<bool>("deferred");
        QTest::newRow("within delay") << 0.05 << true;
        // At exactly lastFired + delay the call is still deferred, so an immediate run needs the
        // clock strictly past it.
        QTest::newRow("exactly at lastFired + delay") << 0.1 << true;
        QTest::newRow("after delay") << 0.2 << false;
    }
    void throttleTiming()
    {
        QFETCH(double, secondsAfterRun);
        QFETCH(bool, deferred);
        double now = 1000.0;
        int runs = 0;
        // Action, a delay of 0.1 s, and a clock that returns the scripted value.
        Throttled throttled([&] { ++runs; }, 0.1, [&] { return now; });
        throttled.call();
        // Even the first call runs from the event loop, not inside call().
        QCOMPARE(runs, 0); // queued, not run inline
        QTRY_COMPARE(runs, 1);
        QCOMPARE(throttled.lastFired(), 1000.0);

        // The second call sees lastFired plus this many seconds on the scripted clock.
        now += secondsAfterRun;
        QElapsedTimer clock;
        clock.start();
        throttled.call();
        QTRY_COMPARE(runs, 2);
        // A deferred run waits the whole 0.1 s, not only what remains: at 0.05 s after the last
        // run, the row still needs at least 95 ms.
        if (deferred)
            QVERIFY2(clock.elapsed() >= 95, qPrintable(QString::number(clock.elapsed())));
        else
            QVERIFY2(clock.elapsed() < 95, qPrintable(QString::number(clock.elapsed())));
    }

    // A call while a run is pending changes nothing: the pending run keeps its time, even when the
    // clock says the delay has long passed, and no second run follows.
    void throttleDropsCallWhilePending()
    {
        double now = 1000.0;
        int runs = 0;
        Throttled throttled([&] { ++runs; }, 0.1, [&] { return now; });
        throttled.call();
        QTRY_COMPARE(runs, 1);
        // 0 s after the run on the scripted clock, so a deferred run is queued.
        throttled.call(); // within the delay: deferred by 0.1 s
        QVERIFY(throttled.isPending());
        now += 10.0;
        throttled.call(); // would run at once if it were not dropped
        // Earlier than the 0.1 s deferral, so the pending run has not fired yet.
        QTest::qWait(40);
        QCOMPARE(runs, 1);
        QTRY_COMPARE(runs, 2);
        // Long past the deferred run, so no run from the dropped call comes later.
        QTest::qWait(150);
        QCOMPARE(runs, 2);
    }

    void throttleBurstGivesOneDeferredRun()
    {
        int runs = 0;
        // No clock is given here, so real time is used.
        Throttled throttled([&] { ++runs; }, 0.1);
        throttled.call();
        QTRY_COMPARE(runs, 1);
        QElapsedTimer clock;
        clock.start();
        // Ten calls about 4 ms apart, all inside the deferral started by the first of them.
        for (int i = 0; i < 10; ++i) {
            throttled.call();
            QTest::qWait(4);
        }
        QTRY_COMPARE(runs, 2);
        // The single deferred run comes no sooner than the 0.1 s delay.
        QVERIFY(clock.elapsed() >= 95);
        QTest::qWait(250);
        QCOMPARE(runs, 2);
    }
};

// Only timers and the event loop are needed.
QTEST_GUILESS_MAIN(TestTiming)
#include "tst_timing.moc"
