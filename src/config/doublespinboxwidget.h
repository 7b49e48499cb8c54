/*
 * A double spin box with the IConfigWidget value interface that keeps QDoubleSpinBox's numeric
 * setValue visible.
 */
#pragma once

#include "iconfigwidget.h"

#include <QDoubleSpinBox>

class DoubleSpinBoxWidget : public QDoubleSpinBox, public IConfigWidget
{
    Q_OBJECT
public:
    explicit DoubleSpinBoxWidget(QWidget *parent = nullptr);
    using QDoubleSpinBox::setValue;
    QVariant value() const override;
    void setValue(const QJsonValue &value) override;
};
