/*
 * A check box whose configuration value is its checked state; any non-boolean JSON value leaves it
 * unchanged.
 */
#include "checkboxwidget.h"

CheckboxWidget::CheckboxWidget(QWidget *parent)
    : QCheckBox(parent)
{
}

QVariant CheckboxWidget::value() const
{
    return isChecked();
}

void CheckboxWidget::setValue(const QJsonValue &value)
{
    if (value.isBool())
        setChecked(value.toBool());
}
