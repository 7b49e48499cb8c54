/*
 * Declares a check box that also acts as a configuration widget with a boolean value.
 */
#pragma once

#include "iconfigwidget.h"

#include <QCheckBox>

class CheckboxWidget : public QCheckBox, public IConfigWidget
{
    Q_OBJECT
public:
    explicit CheckboxWidget(QWidget *parent = nullptr);
    QVariant value() const override;
    void setValue(const QJsonValue &value) override;
};
