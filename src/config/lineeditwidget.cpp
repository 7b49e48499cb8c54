/*
 * A line edit whose value is its text; non-string values leave it unchanged.
 */
#include "lineeditwidget.h"

LineEditWidget::LineEditWidget(QWidget *parent)
    : QLineEdit(parent)
{
}

QVariant LineEditWidget::value() const
{
    return text();
}

void LineEditWidget::setValue(const QJsonValue &value)
{
    if (value.isString())
        setText(value.toString());
}
