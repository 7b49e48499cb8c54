/*
 * Declares a QLineEdit that also implements the IConfigWidget value interface.
 */
#pragma once

#include "iconfigwidget.h"

#include <QLineEdit>

class LineEditWidget : public QLineEdit, public IConfigWidget
{
    Q_OBJECT
public:
    explicit LineEditWidget(QWidget *parent = nullptr);
    QVariant value() const override;
    void setValue(const QJsonValue &value) override;
};
