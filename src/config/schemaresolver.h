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
    Const,      // "const": shows the value, always gives it back
    Null,       // "type": "null"
    Any,        // any JSON value, edited as JSON text (array elements without an "items" schema)
};

// The schema an element without an "items" schema gets: it builds the any-value editor.
QJsonObject anyValueSchema();

struct Effective
{
    QJsonObject schema;
    bool cut = false;  // a reference chain or merge went past MaxRefDepth
    QStringList refs;  // the references followed, in order
};

// "#", "#/" and "#/a/b~1c" style pointers into root; anything else leaves the schema as is.
// A pointer that leads nowhere gives an empty object.
QJsonObject resolvePointer(const QJsonObject &root, const QString &ref, bool *found = nullptr);

// Resolves "$ref" (repeatedly, bounded), merges "allOf", and turns a "type" array into an
// "anyOf" with one option per listed type (titled by the type).
Effective effective(const QJsonObject &root, const QJsonObject &schema, int depth = 0);

// Whether a value is valid against a schema (types, "const", "enum", bounds, lengths, "pattern",
// "required", "properties", "additionalProperties", "items", "oneOf"/"anyOf"), for choosing the
// option of a switcher a value belongs to. Positions deeper than MaxRefDepth count as matching.
bool matches(const QJsonObject &root, const QJsonObject &schema, const QJsonValue &value, int depth = 0);
// A JSON number that is a whole number within 64 bits, as that number.
bool integral(const QJsonValue &value, qint64 *out = nullptr);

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
