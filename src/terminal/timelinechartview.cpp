/*
 * Draws a live chart of board metrics, with one line series per metric name, all sharing a time
 * axis and a value axis. addSample stamps each sample with seconds since the first sample and
 * hands it to addSampleAt. That method appends each non-negative value, drops points older than
 * keepSeconds, and, while following live, scrolls the time axis to the last liveSeconds. The value
 * axis only grows, in steps of ten, until clear. A right-button drag pans the chart and turns
 * following off.
 */
#include "timelinechartview.h"

#include <QLineSeries>
#include <QMouseEvent>
#include <QValueAxis>

#include <cmath>

TimelineChartView::TimelineChartView(QWidget *parent)
    : QChartView(parent)
    , m_timeAxis(new QValueAxis)
    , m_valueAxis(new QValueAxis)
{
    auto *c = new QChart;
    c->setTheme(QChart::ChartThemeDark);
    c->setBackgroundBrush(QColor(15, 23, 32));
    c->legend()->setVisible(false);
    m_timeAxis->setTitleText(tr("s"));
    m_timeAxis->setLabelFormat(QStringLiteral("%.0f"));
    m_timeAxis->setRange(0, liveSeconds);
    m_valueAxis->setRange(0, m_maxValue);
    c->addAxis(m_timeAxis, Qt::AlignBottom);
    c->addAxis(m_valueAxis, Qt::AlignLeft);
    setChart(c);
    setRenderHint(QPainter::Antialiasing);
    setMouseTracking(true);
    setMinimumHeight(220);
}

QLineSeries *TimelineChartView::ensureSeries(const QString &name)
{
    // A series is made on a name's first value only; m_order keeps creation order, and seriesAdded
    // fires once per name.
    if (QLineSeries *s = m_series.value(name))
        return s;
    auto *s = new QLineSeries;
    s->setName(name);
    chart()->addSeries(s);
    s->attachAxis(m_timeAxis);
    s->attachAxis(m_valueAxis);
    m_series.insert(name, s);
    m_order.append(name);
    emit seriesAdded(name);
    return s;
}

void TimelineChartView::append(const QString &name, double x, double y)
{
    // A negative value is not plotted, and it creates no series.
    if (y < 0)
        return;
    ensureSeries(name)->append(x, y);
    if (y > m_maxValue) {
        // The axis top rounds up to a multiple of ten: a value of 73.2 gives 80, while 100 with
        // the top at 100 changes nothing.
        m_maxValue = std::ceil(y / 10) * 10;
        m_valueAxis->setRange(0, m_maxValue);
    }
}

void TimelineChartView::addSample(const MetricSample &sample, const QList<double> &cores)
{
    // The first sample starts the clock, so it lands at x = 0.
    if (!m_clock.isValid())
        m_clock.start();
    addSampleAt(m_clock.elapsed() / 1000.0, sample, cores);
}

void TimelineChartView::addSampleAt(double seconds, const MetricSample &sample, const QList<double> &cores)
{
    m_now = seconds;
    append(QStringLiteral("CPU load"), seconds, sample.cpuLoad);
    append(QStringLiteral("GPU load"), seconds, sample.gpuLoad);
    append(QStringLiteral("CPU temp"), seconds, sample.cpuTemp);
    append(QStringLiteral("GPU temp"), seconds, sample.gpuTemp);
    append(QStringLiteral("RAM"), seconds, sample.ramUsage);
    append(QStringLiteral("VDD_IN"), seconds, sample.vddIn);
    append(QStringLiteral("VDD_CPU_GPU_CV"), seconds, sample.vddCpuGpuCv);
    for (int i = 0; i < cores.size(); ++i) {
        if (cores.at(i) >= 0)
            append(QStringLiteral("CPU%1").arg(i + 1), seconds, cores.at(i));
    }

    // Points older than the kept window leave every series.
    const double oldest = seconds - keepSeconds;
    for (QLineSeries *s : std::as_const(m_series)) {
        int drop = 0;
        // Only leading points are counted, which holds because points are added with growing x
        // when samples come in time order.
        while (drop < s->count() && s->at(drop).x() < oldest)
            ++drop;
        if (drop > 0)
            s->removePoints(0, drop);
    }

    if (m_followLive) {
        const double from = qMax(seconds - liveSeconds, 0.0);
        m_timeAxis->setRange(from, seconds);
        // One tick per second, from 2 to 21: a 5-second span gives 6 ticks, and a 60-second span
        // is held at 21.
        m_timeAxis->setTickCount(qBound(2, int(std::lround(seconds - from)) + 1, 21));
    }
    emit nowChanged(seconds);
}

void TimelineChartView::clear()
{
    chart()->removeAllSeries(); // deletes them
    m_series.clear();
    m_order.clear();
    // An invalid clock makes the next addSample start again from zero; the axes themselves are
    // kept and only reset.
    m_clock.invalidate();
    m_now = 0;
    m_maxValue = 100;
    m_timeAxis->setRange(0, liveSeconds);
    m_valueAxis->setRange(0, m_maxValue);
}

void TimelineChartView::setFollowLive(bool follow)
{
    // followLiveChanged is emitted only on a real change.
    if (m_followLive == follow)
        return;
    m_followLive = follow;
    emit followLiveChanged(follow);
}

void TimelineChartView::mouseMoveEvent(QMouseEvent *event)
{
    const QPoint pos = event->position().toPoint();
    if (m_panning) {
        const QPoint d = pos - m_lastPos;
        chart()->scroll(-d.x(), d.y());
        m_lastPos = pos;
    }
    // Mouse tracking is on, so the time under the pointer is reported on every move, whether or
    // not the chart is being panned.
    emit cursorMoved(chart()->mapToValue(pos).x());
    QChartView::mouseMoveEvent(event);
}

void TimelineChartView::mousePressEvent(QMouseEvent *event)
{
    if (event->button() == Qt::RightButton) {
        m_panning = true;
        m_lastPos = event->position().toPoint();
        setCursor(Qt::ClosedHandCursor);
        // While not following, new samples stop moving the time axis, so the panned view stays
        // put.
        setFollowLive(false);
        event->accept();
        return;
    }
    QChartView::mousePressEvent(event);
}

void TimelineChartView::mouseReleaseEvent(QMouseEvent *event)
{
    // Only the release that ends a right-button pan is taken here; any other release goes to the
    // base view.
    if (event->button() == Qt::RightButton && m_panning) {
        m_panning = false;
        unsetCursor();
        event->accept();
        return;
    }
    QChartView::mouseReleaseEvent(event);
}
