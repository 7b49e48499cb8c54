#include "doublespinboxwidget.h"

DoubleSpinBoxWidget::DoubleSpinBoxWidget(QWidget *parent)
    : QDoubleSpinBox(parent)
{
    // Qt's 0..99.99 with two decimals would clamp and round device values.
    setDecimals(6);
    setRange(-1e12, 1e12);
}

QVariant DoubleSpinBoxWidget::value() const
{
    return QDoubleSpinBox::value();
}

void DoubleSpinBoxWidget::setValue(const QJsonValue &value)
{
    if (value.isString())
        QDoubleSpinBox::setValue(0);
    else if (value.isDouble())
        QDoubleSpinBox::setValue(value.toDouble());
}
