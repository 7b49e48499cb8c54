#pragma once

#include "metricsample.h"

#include <QChartView>
#include <QElapsedTimer>
#include <QHash>
#include <QList>
#include <QPoint>

class QLineSeries;
class QValueAxis;

// The scrollable history of the board's metrics: one line series per metric and per CPU core,
// time in seconds since the first sample, the last five minutes kept. While following live the
// time axis shows the last ten seconds; a right-button drag pans and stops following.
class TimelineChartView : public QChartView
{
    Q_OBJECT
    Q_PROPERTY(QStringList seriesNames READ seriesNames)
public:
    explicit TimelineChartView(QWidget *parent = nullptr);

    static constexpr double keepSeconds = 300;
    static constexpr double liveSeconds = 10;

    // Appends a sample at the time elapsed since the first one.
    void addSample(const MetricSample &sample, const QList<double> &cores);
    // Same at a given time in seconds (replays and tests).
    void addSampleAt(double seconds, const MetricSample &sample, const QList<double> &cores);

    // Drops every series and restarts the clock (another board's history begins).
    void clear();

    bool followLive() const { return m_followLive; }
    void setFollowLive(bool follow);
    double now() const { return m_now; }

    QLineSeries *series(const QString &name) const { return m_series.value(name); }
    QStringList seriesNames() const { return m_order; }
    QValueAxis *timeAxis() const { return m_timeAxis; }

signals:
    void seriesAdded(const QString &name);
    void nowChanged(double seconds);
    void cursorMoved(double seconds);
    void followLiveChanged(bool follow);

protected:
    void mouseMoveEvent(QMouseEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QLineSeries *ensureSeries(const QString &name);
    void append(const QString &name, double x, double y);

    QValueAxis *m_timeAxis;
    QValueAxis *m_valueAxis;
    QHash<QString, QLineSeries *> m_series;
    QStringList m_order;
    QElapsedTimer m_clock;
    double m_now = 0;
    double m_maxValue = 100;
    bool m_followLive = true;
    bool m_panning = false;
    QPoint m_lastPos;
};
