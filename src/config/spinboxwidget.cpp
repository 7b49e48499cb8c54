/*
 * Integer editor that reads back its int as a QVariant and takes JSON values, mapping numbers onto
 * the int range.
 */
#include "spinboxwidget.h"

#include <cmath>
#include <limits>

SpinBoxWidget::SpinBoxWidget(QWidget *parent)
    : QSpinBox(parent)
{
    // Qt's 0..99 would silently clamp device values; a descriptor narrows it through "properties".
    setRange(std::numeric_limits<int>::min(), std::numeric_limits<int>::max());
}

QVariant SpinBoxWidget::value() const
{
    return QSpinBox::value();
}

// Strings reset to 0, numbers past int's limits clamp to the nearest limit, NaN gives 0 and
// fractions truncate toward zero (2.7 gives 2); booleans, null, arrays and objects leave the value
// as it was.
void SpinBoxWidget::setValue(const QJsonValue &value)
{
    if (value.isString()) {
        QSpinBox::setValue(0);
    } else if (value.isDouble()) {
        const double d = value.toDouble();
        int v = 0;
        if (d >= double(std::numeric_limits<int>::max()))
            v = std::numeric_limits<int>::max();
        else if (d <= double(std::numeric_limits<int>::min()))
            v = std::numeric_limits<int>::min();
        else if (!std::isnan(d))
            v = int(d);
        QSpinBox::setValue(v);
    }
}
