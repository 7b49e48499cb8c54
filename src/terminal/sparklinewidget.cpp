/*
 * Draws a rounded card with a caption, the latest value and a filled line chart of up to capacity
 * samples, newest at the right edge. addValue trims the oldest samples and repaints; setAccent
 * derives the line, fill and grid colours from one colour.
 */
#include "sparklinewidget.h"

#include <QPainter>
#include <QPainterPath>

SparklineWidget::SparklineWidget(const QString &title, const QString &unit, QWidget *parent)
    : QWidget(parent)
    , m_title(title)
    , m_unit(unit)
{
    setMinimumHeight(160);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

QSize SparklineWidget::sizeHint() const
{
    return {240, 160};
}

void SparklineWidget::addValue(double value)
{
    m_values.append(value);
    // Keeps only the newest capacity (120) samples: adding a 121st value drops the first.
    if (m_values.size() > capacity)
        m_values.remove(0, m_values.size() - capacity);
    update();
}

void SparklineWidget::clear()
{
    m_values.clear();
    update();
}

void SparklineWidget::setAccent(const QColor &accent)
{
    m_line = accent;
    m_line.setAlpha(255);
    // The frame keeps the accent's own alpha, while the line is forced opaque.
    m_accent = accent;
    m_fill = accent;
    m_fill.setAlpha(90);
    m_grid = accent;
    m_grid.setAlpha(35);
    update();
}

void SparklineWidget::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        p.setOpacity(0.35); // greyed: the board stopped answering
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.setPen(QPen(m_accent, 1));
    p.setBrush(m_background);
    p.drawRoundedRect(frame, 6, 6);

    // Leaves 28 pixels on top for the caption row and 8 on the other sides.
    const QRectF plot = frame.adjusted(8, 28, -8, -8);
    p.setPen(QPen(m_grid, 1));
    for (int i = 0; i <= 4; ++i) {
        const qreal y = plot.top() + plot.height() * i / 4;
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
    }

    const QString current = m_values.isEmpty() ? QStringLiteral("--")
                                                : QString::number(m_values.last(), 'f', 1) + m_unit;
    p.setPen(m_line);
    p.drawText(frame.adjusted(10, 6, -10, 0), Qt::AlignLeft | Qt::AlignTop, m_title);
    p.drawText(frame.adjusted(10, 6, -10, 0), Qt::AlignRight | Qt::AlignTop, current);

    if (m_values.size() < 2)
        return;
    double lo = m_values.first();
    double hi = lo;
    for (double v : m_values) {
        lo = qMin(lo, v);
        hi = qMax(hi, v);
    }
    // The scale always includes zero, so positive values sit above a zero baseline; a series with
    // no spread left (all zeros, say) gets hi widened by 1 so the division below stays finite.
    lo = qMin(lo, 0.0);
    if (hi - lo < 1e-9)
        hi = lo + 1;
    // The x step is fixed by capacity, not by the sample count: with a 238-pixel plot each step is
    // 2 pixels, and 10 samples start at x0 = right - 18, growing leftwards as more arrive.
    const qreal step = plot.width() / (capacity - 1);
    const qreal x0 = plot.right() - step * (m_values.size() - 1);
    QPainterPath line;
    for (int i = 0; i < m_values.size(); ++i) {
        const QPointF pt(x0 + step * i, plot.bottom() - (m_values.at(i) - lo) / (hi - lo) * plot.height());
        if (i == 0)
            line.moveTo(pt);
        else
            line.lineTo(pt);
    }
    QPainterPath fill = line;
    fill.lineTo(plot.right(), plot.bottom());
    fill.lineTo(x0, plot.bottom());
    fill.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill);
    p.drawPath(fill);
    p.setPen(QPen(m_line, 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
}
