#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The part of JSON Schema the simulated managers' schemas use: type, enum, const, numeric
// bounds, string length and pattern, properties, required, additionalProperties, items,
// array sizes and local "$ref" ("#/definitions/..." or "#/$defs/...").
namespace JsonSchemaCheck {

// Empty when value satisfies schema, else the first problem found, with its JSON path.
QString validate(const QJsonValue &value, const QJsonObject &schema);

// The value the schema's defaults describe: objects filled property by property.
QJsonValue defaults(const QJsonObject &schema);

} // namespace JsonSchemaCheck
