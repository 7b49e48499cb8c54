/*
 * Declares the IP address editor that also acts as a configuration widget.
 */
#pragma once

#include "iconfigwidget.h"
#include "ipwidget.h"

class ConfigIPWidget : public IPWidget, public IConfigWidget
{
    Q_OBJECT
public:
    explicit ConfigIPWidget(QWidget *parent = nullptr);
    QVariant value() const override;
    void setValue(const QJsonValue &value) override;
};
