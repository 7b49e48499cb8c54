/*
 * Spin box editor for integer configuration values; the using-declaration keeps QSpinBox's int
 * setValue callable beside the JSON one.
 */
#pragma once

#include "iconfigwidget.h"

#include <QSpinBox>

class SpinBoxWidget : public QSpinBox, public IConfigWidget
{
    Q_OBJECT
public:
    explicit SpinBoxWidget(QWidget *parent = nullptr);
    using QSpinBox::setValue;
    QVariant value() const override;
    void setValue(const QJsonValue &value) override;
};
