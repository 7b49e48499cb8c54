#pragma once

#include "iconfigwidget.h"

#include <QComboBox>

class ComboBoxWidget : public QComboBox, public IConfigWidget
{
    Q_OBJECT
public:
    explicit ComboBoxWidget(QWidget *parent = nullptr);
    QVariant value() const override;
    // A scalar selects by item data (a string also by text, ignoring case); a choice object
    // {"label": [...], "data": [...], "value": v} replaces the items and selects v.
    void setValue(const QJsonValue &value) override;
};
