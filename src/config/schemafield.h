#pragma once

#include "schemaresolver.h"

#include <QJsonObject>
#include <QJsonValue>

#include <functional>

class QWidget;

// The widget of one leaf position of a schema form (enum, integer, number, boolean, text,
// date and time) and the functions that read its value and show one; a value of a type the
// widget cannot show is ignored.
struct SchemaField
{
    QWidget *widget = nullptr;
    std::function<QJsonValue()> get;
    std::function<void(const QJsonValue &)> set;

    static SchemaField build(SchemaResolver::Kind kind, const QJsonObject &schema);
};
