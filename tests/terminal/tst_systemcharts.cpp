/*
 * Checks the two chart widgets with no board. SparklineWidget keeps a fixed-size history and takes
 * its colours from its accent. TimelineChartView gets series, a 300-second window, a time axis
 * that follows the live end, and right-button panning. Samples are fed through addSampleAt with
 * explicit times, so every position on the axis is known in advance.
 */
#include "sparklinewidget.h"
#include "timelinechartview.h"

#include <QLineSeries>
#include <QSignalSpy>
#include <QTest>
#include <QValueAxis>

class TestSystemCharts : public QObject
{
    Q_OBJECT
private slots:
    void sparklineKeepsTheLast120();
    void timelineSeriesAndWindows();
    void followLiveAxis_data();
    void followLiveAxis();
    void rightDragPansAndStopsFollowing();
};

void TestSystemCharts::sparklineKeepsTheLast120()
{
    SparklineWidget w(QStringLiteral("CPU"), QStringLiteral("%"));
    for (int i = 0; i < 300; ++i)
        w.addValue(i);
    QCOMPARE(w.values().size(), SparklineWidget::capacity);
    // 300 values into the 120 slots the slot's name gives: the oldest go first, so the first kept
    // value is 300 - 120 = 180.
    QCOMPARE(w.values().first(), 180.0);
    QCOMPARE(w.values().last(), 299.0);
    w.setAccent(QColor(200, 120, 60));
    // The fill is the accent at alpha 90, the grid the accent at alpha 35.
    QCOMPARE(w.fillColor(), QColor(200, 120, 60, 90));
    QCOMPARE(w.gridColor(), QColor(200, 120, 60, 35));
    QVERIFY(w.minimumHeight() >= 160);
    w.resize(300, 160);
    QVERIFY(!w.grab().isNull()); // paints with history
}

void TestSystemCharts::timelineSeriesAndWindows()
{
    TimelineChartView view;
    QSignalSpy added(&view, &TimelineChartView::seriesAdded);
    MetricSample s;
    s.cpuLoad = 10;
    s.ramUsage = 27.63;
    // The last argument gives per-core loads. Two cores add CPU1 and CPU2 after the CPU load and
    // RAM series; metrics left unset get no series.
    view.addSampleAt(0, s, {12, 8});
    QCOMPARE(view.seriesNames(), QStringList({"CPU load", "RAM", "CPU1", "CPU2"}));
    // A core seen later gets its series then; an off core none; absent metrics none.
    view.addSampleAt(1, s, {12, -1, 30});
    QCOMPARE(view.seriesNames(), QStringList({"CPU load", "RAM", "CPU1", "CPU2", "CPU3"}));
    QCOMPARE(added.count(), 5);
    QCOMPARE(view.series(QStringLiteral("CPU2"))->count(), 1);

    // Points older than 300 s before now leave every series.
    for (int t = 2; t <= 400; t += 2)
        view.addSampleAt(t, s, {1, 1, 1});
    const QLineSeries *cpu = view.series(QStringLiteral("CPU load"));
    // With the last sample at 400, every point before 100 is gone.
    QVERIFY(cpu->at(0).x() >= 100.0);
    QCOMPARE(cpu->at(cpu->count() - 1).x(), 400.0);
    // CPU2 has points again from t = 2 on, so the first one left is the one at 100.
    QCOMPARE(view.series(QStringLiteral("CPU2"))->at(0).x(), 100.0);
}

void TestSystemCharts::followLiveAxis_data()
{
    QTest::addColumn<double>("now");
    QTest::addColumn<double>("from");
    QTest::addColumn<int>("ticks");
    // Even a window from 0 to 0.4 gets two ticks. 3.6 s gets five, and a full 10 s window eleven.
    QTest::newRow("start: at least two ticks") << 0.4 << 0.0 << 2;
    QTest::newRow("first seconds") << 3.6 << 0.0 << 5;
    // Past ten seconds the left edge trails now by 10: 42.5 - 10 = 32.5.
    QTest::newRow("ten-second window") << 42.5 << 32.5 << 11;
}

void TestSystemCharts::followLiveAxis()
{
    QFETCH(double, now);
    QFETCH(double, from);
    QFETCH(int, ticks);
    TimelineChartView view;
    QSignalSpy nowSpy(&view, &TimelineChartView::nowChanged);
    MetricSample s;
    s.gpuLoad = 5;
    view.addSampleAt(now, s, {});
    QCOMPARE(view.timeAxis()->min(), from);
    QCOMPARE(view.timeAxis()->max(), now);
    QCOMPARE(view.timeAxis()->tickCount(), ticks);
    // nowChanged carries the sample's time.
    QCOMPARE(nowSpy.last().at(0).toDouble(), now);
}

void TestSystemCharts::rightDragPansAndStopsFollowing()
{
    TimelineChartView view;
    view.resize(600, 300);
    view.show();
    MetricSample s;
    s.cpuLoad = 50;
    for (int t = 0; t <= 30; ++t)
        view.addSampleAt(t, s, {});
    QSignalSpy cursor(&view, &TimelineChartView::cursorMoved);
    QSignalSpy follow(&view, &TimelineChartView::followLiveChanged);
    // A hover first, so the view has emitted a cursor position before the press.
    QTest::mouseMove(view.viewport(), QPoint(300, 150));
    QTRY_VERIFY(cursor.count() > 0);
    const double before = view.timeAxis()->min();
    // The right press alone turns following off, signalled once.
    QTest::mousePress(view.viewport(), Qt::RightButton, {}, QPoint(300, 150));
    QCOMPARE(follow.count(), 1);
    QVERIFY(!view.followLive());
    // A move with the right button held, 100 pixels right of the press.
    QMouseEvent move(QEvent::MouseMove, QPointF(400, 150), view.viewport()->mapToGlobal(QPointF(400, 150)),
                     Qt::NoButton, Qt::RightButton, Qt::NoModifier);
    QApplication::sendEvent(view.viewport(), &move);
    QVERIFY(view.timeAxis()->min() < before); // dragged right: earlier times come into view
    QTest::mouseRelease(view.viewport(), Qt::RightButton, {}, QPoint(400, 150));
    // No longer following: new samples leave the axis where the operator put it.
    const double panned = view.timeAxis()->min();
    // A sample after the pan leaves the axis minimum where the drag put it.
    view.addSampleAt(31, s, {});
    QCOMPARE(view.timeAxis()->min(), panned);
}

QTEST_MAIN(TestSystemCharts)
#include "tst_systemcharts.moc"
