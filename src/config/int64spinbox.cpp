/*
 * m_value is the one source of truth. The line edit only mirrors it through showValue, typing
 * commits a number only when it parses and lies in range, and editingFinished rewrites the text
 * from it. setValue and setRange clamp into [m_minimum, m_maximum], and stepping saturates instead
 * of wrapping.
 */
#include "int64spinbox.h"

#include <QLineEdit>

#include <limits>

Int64SpinBox::Int64SpinBox(QWidget *parent)
    : QAbstractSpinBox(parent)
{
    // textEdited fires only for user typing, not for setText, so showValue never feeds back into
    // onTextEdited.
    connect(lineEdit(), &QLineEdit::textEdited, this, &Int64SpinBox::onTextEdited);
    // Text left out of range or half typed, such as "-", reverts to the committed value when
    // editing ends.
    connect(this, &QAbstractSpinBox::editingFinished, this, &Int64SpinBox::showValue);
    showValue();
}

void Int64SpinBox::setValue(qint64 value)
{
    // With the range 0..10, setValue(42) stores 10 and emits only when 10 differs from the old
    // value.
    value = qBound(m_minimum, value, m_maximum);
    const bool changed = value != m_value;
    m_value = value;
    showValue();
    if (changed)
        emit valueChanged(m_value);
}

void Int64SpinBox::setRange(qint64 minimum, qint64 maximum)
{
    m_minimum = minimum;
    // A maximum below the minimum collapses to the minimum; the current value is then clamped
    // again, emitting valueChanged if it moves.
    m_maximum = qMax(minimum, maximum);
    setValue(m_value);
}

void Int64SpinBox::stepBy(int steps)
{
    // Saturating: value + steps * step may leave the 64-bit range. The room to each bound
    // always fits an unsigned 64-bit number.
    if (steps > 0) {
        const quint64 room = quint64(m_maximum) - quint64(m_value);
        const quint64 n = quint64(steps);
        // With m_value = max - 7, step 10 and steps = 1, room is 7 and 10 > 7 / 1, so the value
        // saturates at the maximum.
        setValue(quint64(m_step) > room / n ? m_maximum : qint64(quint64(m_value) + n * quint64(m_step)));
    } else if (steps < 0) {
        const quint64 room = quint64(m_value) - quint64(m_minimum);
        // Negating through qint64 keeps steps = INT_MIN from overflowing int.
        const quint64 n = quint64(-qint64(steps));
        setValue(quint64(m_step) > room / n ? m_minimum : qint64(quint64(m_value) - n * quint64(m_step)));
    }
    // The whole text is selected after stepping, as in QSpinBox.
    selectAll();
}

QAbstractSpinBox::StepEnabled Int64SpinBox::stepEnabled() const
{
    if (isReadOnly())
        return StepNone;
    StepEnabled e = StepNone;
    if (m_value > m_minimum)
        e |= StepDownEnabled;
    if (m_value < m_maximum)
        e |= StepUpEnabled;
    return e;
}

QValidator::State Int64SpinBox::validate(QString &input, int &) const
{
    const QString t = input.trimmed();
    if (t.isEmpty() || t == QLatin1String("-") || t == QLatin1String("+"))
        return QValidator::Intermediate;
    bool ok = false;
    const qint64 v = t.toLongLong(&ok);
    if (!ok) {
        // Digits only, but beyond 64 bits: never becomes valid by typing more.
        return QValidator::Invalid;
    }
    // An out-of-range number stays Intermediate, so it can be corrected by typing and is otherwise
    // replaced on focus loss.
    return v >= m_minimum && v <= m_maximum ? QValidator::Acceptable : QValidator::Intermediate;
}

void Int64SpinBox::fixup(QString &input) const
{
    // The committed value replaces whatever text could not be accepted.
    input = QString::number(m_value);
}

QSize Int64SpinBox::sizeHint() const
{
    ensurePolished();
    const QFontMetrics fm(font());
    const int w = qMax(fm.horizontalAdvance(QString::number(m_minimum)), fm.horizontalAdvance(QString::number(m_maximum)));
    QSize hint = QAbstractSpinBox::sizeHint();
    // The width fits the longer of the two bound texts plus a fixed margin, so the full 64-bit
    // range is never cut off.
    hint.setWidth(qMax(hint.width(), w + 40));
    return hint;
}

QSize Int64SpinBox::minimumSizeHint() const
{
    return QAbstractSpinBox::minimumSizeHint();
}

void Int64SpinBox::onTextEdited(const QString &text)
{
    bool ok = false;
    const qint64 v = text.trimmed().toLongLong(&ok);
    // Only an in-range number that differs from the current value is committed; anything else
    // waits for more typing or for editingFinished.
    if (ok && v >= m_minimum && v <= m_maximum && v != m_value) {
        m_value = v;
        emit valueChanged(m_value);
    }
}

void Int64SpinBox::showValue()
{
    const QString text = QString::number(m_value);
    if (lineEdit()->text() != text)
        lineEdit()->setText(text);
}
