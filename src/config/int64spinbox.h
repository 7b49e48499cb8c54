#pragma once

#include <QAbstractSpinBox>

#include <limits>

// A spin box over the whole 64-bit integer range (QSpinBox stops at 32 bits): shows and edits
// the real value, steps saturate at the bounds.
class Int64SpinBox : public QAbstractSpinBox
{
    Q_OBJECT
public:
    explicit Int64SpinBox(QWidget *parent = nullptr);

    qint64 value() const { return m_value; }
    void setValue(qint64 value);
    qint64 minimum() const { return m_minimum; }
    qint64 maximum() const { return m_maximum; }
    void setRange(qint64 minimum, qint64 maximum);
    qint64 singleStep() const { return m_step; }
    void setSingleStep(qint64 step) { m_step = step > 0 ? step : 1; }

    void stepBy(int steps) override;
    QValidator::State validate(QString &input, int &pos) const override;
    void fixup(QString &input) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

Q_SIGNALS:
    void valueChanged(qint64 value);

protected:
    StepEnabled stepEnabled() const override;

private:
    void onTextEdited(const QString &text);
    void showValue();

    qint64 m_value = 0;
    qint64 m_minimum = std::numeric_limits<qint64>::min();
    qint64 m_maximum = std::numeric_limits<qint64>::max();
    qint64 m_step = 1;
};
