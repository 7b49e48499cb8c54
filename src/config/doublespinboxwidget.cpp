#include "doublespinboxwidget.h"

#include <cmath>
#include <limits>

namespace {
const QString kNaN = QStringLiteral("NaN");
}

DoubleSpinBoxWidget::DoubleSpinBoxWidget(QWidget *parent)
    : QDoubleSpinBox(parent)
{
    // Qt's 0..99.99 with two decimals would clamp and round device values.
    setDecimals(6);
    setRange(-1e12, 1e12);
    // A NaN is shown as "NaN" (the special text at the minimum) until the operator sets a number.
    connect(this, &QDoubleSpinBox::valueChanged, this, [this](double v) {
        if (v != minimum() && specialValueText() == kNaN)
            setSpecialValueText(QString());
    });
}

QVariant DoubleSpinBoxWidget::value() const
{
    if (specialValueText() == kNaN && QDoubleSpinBox::value() == minimum())
        return std::numeric_limits<double>::quiet_NaN();
    return QDoubleSpinBox::value();
}

void DoubleSpinBoxWidget::setValue(const QJsonValue &value)
{
    // The bridge sends a NaN as null; either form shows as "NaN", never as a bound.
    const bool nan = value.isNull() || (value.isDouble() && std::isnan(value.toDouble()));
    setSpecialValueText(nan ? kNaN : QString());
    if (nan)
        QDoubleSpinBox::setValue(minimum());
    else if (value.isString())
        QDoubleSpinBox::setValue(0);
    else if (value.isDouble())
        QDoubleSpinBox::setValue(value.toDouble());
}
