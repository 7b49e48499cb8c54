#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

// The recent history of one metric as a small filled line chart with a caption.
class SparklineWidget : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(int sampleCount READ sampleCount)
public:
    explicit SparklineWidget(const QString &title = QString(), const QString &unit = QString(),
                             QWidget *parent = nullptr);

    static constexpr int capacity = 120;

    void addValue(double value);
    void clear();
    const QList<double> &values() const { return m_values; }
    int sampleCount() const { return int(m_values.size()); }

    // The line keeps the accent; the fill is the accent at alpha 90, the grid at alpha 35.
    void setAccent(const QColor &accent);
    QColor lineColor() const { return m_line; }
    QColor fillColor() const { return m_fill; }
    QColor gridColor() const { return m_grid; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QString m_title;
    QString m_unit;
    QList<double> m_values;
    QColor m_line{110, 200, 215, 255};
    QColor m_fill{110, 200, 215, 80};
    QColor m_grid{110, 200, 215, 45};
    QColor m_accent{110, 200, 215, 60};
    QColor m_background{15, 23, 32, 190};
};
