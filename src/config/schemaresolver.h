#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>

// The schema work of the JSON schema form, free of widgets: reference resolution, "allOf"
// merging, the kind a position builds, tool tips and widget hints.
namespace SchemaResolver {

// Reference chains and "allOf" nesting deeper than this are cut.
constexpr int MaxRefDepth = 32;

enum class Kind {
    OneOf,
    AnyOf,
    Enum,
    Object,     // with or without "properties"; a group box
    Map,        // no "properties", "additionalProperties" is a schema
    Array,
    Integer,
    Number,
    Boolean,
    TextArea,
    DateTime,
    Date,
    Time,
    Line,
};

struct Effective
{
    QJsonObject schema;
    bool cut = false;  // a reference chain or merge went past MaxRefDepth
    QStringList refs;  // the references followed, in order
};

// "#", "#/" and "#/a/b~1c" style pointers into root; anything else leaves the schema as is.
// A pointer that leads nowhere gives an empty object.
QJsonObject resolvePointer(const QJsonObject &root, const QString &ref, bool *found = nullptr);

// Resolves "$ref" (repeatedly, bounded) then merges "allOf".
Effective effective(const QJsonObject &root, const QJsonObject &schema, int depth = 0);

Kind kindOf(const QJsonObject &schema);
QString widgetHint(const QJsonObject &schema);
QString toolTip(const QJsonObject &schema);
// A JSON value as a user reads it: strings bare, everything else as compact JSON.
QString displayText(const QJsonValue &value);
// Path of a child: "/" + key under the root, parent + "/" + key elsewhere; "/" and "~" in keys
// are escaped as in JSON pointers so a path always splits back into its keys.
QString childPath(const QString &parent, const QString &key);
QStringList splitPath(const QString &path);

} // namespace SchemaResolver
