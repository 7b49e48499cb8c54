#pragma once

#include "iconfigwidget.h"

#include <QPlainTextEdit>

class PlainTextEditWidget : public QPlainTextEdit, public IConfigWidget
{
    Q_OBJECT
public:
    explicit PlainTextEditWidget(QWidget *parent = nullptr);
    QVariant value() const override;
    void setValue(const QJsonValue &value) override;
    // The text shown for a value: strings as they are, objects and arrays as indented JSON.
    static QString textFor(const QJsonValue &value);
};
