/*
 * Checks JSON values against a subset of JSON Schema and builds default values from a schema. A
 * Checker keeps the root schema so that "$ref" pointers anywhere inside can be resolved against
 * it. check walks the value and the schema together, recursing through checkObject and checkArray,
 * and stops at the first problem, which it returns as text prefixed by a path such as "$.pose.x"
 * or "$.list[2]". Reference chains and nesting are both capped at MaxDepth, so a cyclic or very
 * deep schema ends instead of recursing without bound. defaults uses the same resolution to
 * collect "default" keywords into an object.
 */
#include "jsonschemacheck.h"

#include <QJsonArray>
#include <QRegularExpression>
#include <QStringList>

namespace JsonSchemaCheck {

namespace {
// Caps both the number of "$ref" hops in one resolution and the nesting depth of check and
// defaultsOf.
constexpr int MaxDepth = 64;

class Checker
{
public:
    explicit Checker(const QJsonObject &root)
        : m_root(root)
    {
    }

    // Follows "$ref" chains within the root document.
    QJsonObject resolve(QJsonObject schema, int depth = 0) const
    {
        // Follows references until the schema has none or 64 hops are taken; after a cycle such as
        // A to B to A hits the cap, the schema reached is returned with its "$ref" still in it,
        // and its other keywords are what gets checked.
        while (schema.contains(QLatin1String("$ref")) && depth++ < MaxDepth) {
            const QString ref = schema.value(QLatin1String("$ref")).toString();
            // Only references into the same document are followed; any other form yields an empty
            // schema, which accepts every value.
            if (!ref.startsWith(QLatin1String("#/")))
                return {};
            QJsonValue node = m_root;
            // "#/definitions/pose" becomes the segments "definitions" and "pose", walked down from
            // the root.
            const QStringList parts = ref.mid(2).split(QLatin1Char('/'));
            for (QString part : parts) {
                // JSON Pointer escapes are undone with "~1" first and "~0" second, so "~01"
                // decodes to "~1" and not to "/". A segment that is missing gives an undefined
                // node whose toObject is empty, so a dangling reference also accepts everything.
                part.replace(QLatin1String("~1"), QLatin1String("/")).replace(QLatin1String("~0"), QLatin1String("~"));
                node = node.toObject().value(part);
            }
            schema = node.toObject();
        }
        return schema;
    }

    // Keywords are tried in a fixed order (type, enum, const, numeric bounds, string bounds, then
    // children) and the first failure is the one returned.
    QString check(const QJsonValue &value, const QJsonObject &rawSchema, const QString &path, int depth) const
    {
        if (depth > MaxDepth)
            return path + QLatin1String(": schema nested too deeply");
        const QJsonObject schema = resolve(rawSchema);
        if (schema.contains(QLatin1String("type")) && !typeMatches(value, schema.value(QLatin1String("type"))))
            return QStringLiteral("%1: expected %2").arg(path, typeText(schema.value(QLatin1String("type"))));
        if (schema.contains(QLatin1String("enum")) && !schema.value(QLatin1String("enum")).toArray().contains(value))
            return QStringLiteral("%1: not one of the allowed values").arg(path);
        if (schema.contains(QLatin1String("const")) && schema.value(QLatin1String("const")) != value)
            return QStringLiteral("%1: must be %2").arg(path, schema.value(QLatin1String("const")).toVariant().toString());
        // Numeric bounds apply only to numbers; for example a value of 5 with exclusiveMaximum 5
        // fails, because 5 >= 5.
        if (value.isDouble()) {
            const double d = value.toDouble();
            if (schema.contains(QLatin1String("minimum")) && d < schema.value(QLatin1String("minimum")).toDouble())
                return QStringLiteral("%1: below the minimum %2").arg(path).arg(schema.value(QLatin1String("minimum")).toDouble());
            if (schema.contains(QLatin1String("maximum")) && d > schema.value(QLatin1String("maximum")).toDouble())
                return QStringLiteral("%1: above the maximum %2").arg(path).arg(schema.value(QLatin1String("maximum")).toDouble());
            if (schema.contains(QLatin1String("exclusiveMinimum")) && d <= schema.value(QLatin1String("exclusiveMinimum")).toDouble())
                return QStringLiteral("%1: must be above %2").arg(path).arg(schema.value(QLatin1String("exclusiveMinimum")).toDouble());
            if (schema.contains(QLatin1String("exclusiveMaximum")) && d >= schema.value(QLatin1String("exclusiveMaximum")).toDouble())
                return QStringLiteral("%1: must be below %2").arg(path).arg(schema.value(QLatin1String("exclusiveMaximum")).toDouble());
        }
        if (value.isString()) {
            const QString s = value.toString();
            // Lengths are counted in UTF-16 code units, as QString::size counts them.
            if (schema.contains(QLatin1String("minLength")) && s.size() < schema.value(QLatin1String("minLength")).toInt())
                return QStringLiteral("%1: too short").arg(path);
            if (schema.contains(QLatin1String("maxLength")) && s.size() > schema.value(QLatin1String("maxLength")).toInt())
                return QStringLiteral("%1: too long").arg(path);
            if (schema.contains(QLatin1String("pattern"))) {
                // The expression is compiled on every check and is not anchored, so it may match
                // anywhere in the string unless it contains ^ and $. A pattern that does not
                // compile makes every string fail.
                const QRegularExpression re(schema.value(QLatin1String("pattern")).toString());
                if (!re.isValid() || !re.match(s).hasMatch())
                    return QStringLiteral("%1: does not match %2").arg(path, re.pattern());
            }
        }
        if (value.isObject())
            return checkObject(value.toObject(), schema, path, depth);
        if (value.isArray())
            return checkArray(value.toArray(), schema, path, depth);
        return {};
    }

private:
    // An array of type names matches when any one entry matches. A name not listed below matches
    // every value.
    static bool typeMatches(const QJsonValue &value, const QJsonValue &type)
    {
        if (type.isArray()) {
            const QJsonArray types = type.toArray();
            for (const QJsonValue &t : types) {
                if (typeMatches(value, t))
                    return true;
            }
            return false;
        }
        const QString t = type.toString();
        if (t == QLatin1String("object"))
            return value.isObject();
        if (t == QLatin1String("array"))
            return value.isArray();
        if (t == QLatin1String("string"))
            return value.isString();
        if (t == QLatin1String("boolean"))
            return value.isBool();
        if (t == QLatin1String("null"))
            return value.isNull();
        if (t == QLatin1String("number"))
            return value.isDouble();
        // "integer" accepts numbers with no fractional part: 3.0 passes, while 3.5 fails because
        // qint64(3.5) is 3.
        if (t == QLatin1String("integer")) {
            const double d = value.toDouble();
            return value.isDouble() && d == double(qint64(d));
        }
        return true;
    }

    static QString typeText(const QJsonValue &type)
    {
        if (!type.isArray())
            return type.toString();
        QStringList names;
        for (const QJsonValue &t : type.toArray())
            names.append(t.toString());
        return names.join(QLatin1String(" or "));
    }

    // Required names are checked first. Then each member is checked against its declared property
    // schema; an undeclared member is rejected when additionalProperties is false, checked when it
    // is a schema, and accepted otherwise.
    QString checkObject(const QJsonObject &object, const QJsonObject &schema, const QString &path, int depth) const
    {
        const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
        for (const QJsonValue &r : schema.value(QLatin1String("required")).toArray()) {
            if (!object.contains(r.toString()))
                return QStringLiteral("%1: missing \"%2\"").arg(path, r.toString());
        }
        const QJsonValue additional = schema.value(QLatin1String("additionalProperties"));
        for (auto it = object.begin(); it != object.end(); ++it) {
            const QString childPath = path + QLatin1Char('.') + it.key();
            if (properties.contains(it.key())) {
                const QString problem = check(it.value(), properties.value(it.key()).toObject(), childPath, depth + 1);
                if (!problem.isEmpty())
                    return problem;
            } else if (additional.isBool() && !additional.toBool()) {
                return QStringLiteral("%1: unknown property").arg(childPath);
            } else if (additional.isObject()) {
                const QString problem = check(it.value(), additional.toObject(), childPath, depth + 1);
                if (!problem.isEmpty())
                    return problem;
            }
        }
        return {};
    }

    // Size limits are checked before the elements. Only a single "items" schema, applied to every
    // element, is supported; any other form of "items" leaves the elements unchecked.
    QString checkArray(const QJsonArray &array, const QJsonObject &schema, const QString &path, int depth) const
    {
        if (schema.contains(QLatin1String("minItems")) && array.size() < schema.value(QLatin1String("minItems")).toInt())
            return QStringLiteral("%1: fewer than %2 items").arg(path).arg(schema.value(QLatin1String("minItems")).toInt());
        if (schema.contains(QLatin1String("maxItems")) && array.size() > schema.value(QLatin1String("maxItems")).toInt())
            return QStringLiteral("%1: more than %2 items").arg(path).arg(schema.value(QLatin1String("maxItems")).toInt());
        if (!schema.value(QLatin1String("items")).isObject())
            return {};
        const QJsonObject items = schema.value(QLatin1String("items")).toObject();
        for (qsizetype i = 0; i < array.size(); ++i) {
            // Element paths carry the index, e.g. "$.list[0]".
            const QString problem = check(array.at(i), items, QStringLiteral("%1[%2]").arg(path).arg(i), depth + 1);
            if (!problem.isEmpty())
                return problem;
        }
        return {};
    }

    QJsonObject m_root;
};

// A "default" on the resolved schema wins over anything nested below it. Otherwise a schema with
// properties yields an object of its properties' defaults, leaving out those that yield undefined.
// A nested schema with properties but no defaults still yields an empty object, and any other
// schema yields undefined.
QJsonValue defaultsOf(const Checker &checker, const QJsonObject &rawSchema, int depth)
{
    const QJsonObject schema = checker.resolve(rawSchema);
    if (schema.contains(QLatin1String("default")))
        return schema.value(QLatin1String("default"));
    if (depth > MaxDepth || !schema.contains(QLatin1String("properties")))
        return QJsonValue(QJsonValue::Undefined);
    QJsonObject object;
    const QJsonObject properties = schema.value(QLatin1String("properties")).toObject();
    for (auto it = properties.begin(); it != properties.end(); ++it) {
        const QJsonValue v = defaultsOf(checker, it.value().toObject(), depth + 1);
        if (!v.isUndefined())
            object.insert(it.key(), v);
    }
    return object;
}
} // namespace

// The schema serves both as the root for references and as the starting schema; the top value's
// path is "$".
QString validate(const QJsonValue &value, const QJsonObject &schema)
{
    return Checker(schema).check(value, schema, QStringLiteral("$"), 0);
}

// A schema with neither properties nor a default yields an empty object rather than undefined, so
// callers always get a value.
QJsonValue defaults(const QJsonObject &schema)
{
    const QJsonValue v = defaultsOf(Checker(schema), schema, 0);
    return v.isUndefined() ? QJsonValue(QJsonObject()) : v;
}

} // namespace JsonSchemaCheck
