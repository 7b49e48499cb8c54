/*
 * Works on JSON Schemas for the form builders: it follows local "$ref" pointers, merges "allOf"
 * entries, splits type arrays into anyOf options and chooses an editor Kind for a schema. It also
 * checks a value against a subset of keywords, formats values for display and builds or splits
 * pointer paths with ~0/~1 escaping. Reference chains are bounded by MaxRefDepth, and each
 * effective() call shares one step budget across its recursion. A schema whose resolution was cut
 * is accepted by matches() and left unsplit.
 */
#include "schemaresolver.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QStringList>

#include <cmath>

namespace SchemaResolver {

namespace {
const QLatin1String kRef("$ref");
const QLatin1String kAllOf("allOf");

// "~1" is replaced before "~0", so "~01" decodes to "~1" and not to "/".
QString decodeSegment(QString s)
{
    s.replace(QLatin1String("~1"), QLatin1String("/"));
    s.replace(QLatin1String("~0"), QLatin1String("~"));
    return s;
}

// Tildes are escaped before slashes so the "~1" produced for a slash is not escaped again: "a/b"
// gives "a~1b" and "~" gives "~0".
QString encodeSegment(QString s)
{
    s.replace(QLatin1Char('~'), QLatin1String("~0"));
    s.replace(QLatin1Char('/'), QLatin1String("~1"));
    return s;
}

QString numberText(const QJsonValue &v)
{
    return displayText(v);
}
} // namespace

// ref is expected to start with '#', which mid(1) drops; "#" and "#/" give the root. Empty
// segments are skipped, so "#/a//b" resolves like "#/a/b". A missing step or a non-object target
// gives an empty object and sets *found to false.
QJsonObject resolvePointer(const QJsonObject &root, const QString &ref, bool *found)
{
    if (found)
        *found = true;
    QString pointer = ref.mid(1);
    QJsonValue cur = root;
    const QStringList segments = pointer.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString &raw : segments) {
        const QString seg = decodeSegment(raw);
        if (cur.isObject()) {
            const QJsonObject o = cur.toObject();
            if (!o.contains(seg)) {
                cur = QJsonValue();
                break;
            }
            cur = o.value(seg);
        } else if (cur.isArray()) {
            bool ok = false;
            // Array steps need a non-negative integer inside the array; "-" or text fails the
            // lookup.
            const int index = seg.toInt(&ok);
            const QJsonArray a = cur.toArray();
            if (!ok || index < 0 || index >= a.size()) {
                cur = QJsonValue();
                break;
            }
            cur = a.at(index);
        } else {
            cur = QJsonValue();
            break;
        }
    }
    if (!cur.isObject()) {
        if (found)
            *found = false;
        return QJsonObject();
    }
    return cur.toObject();
}

namespace {
// Work allowed for one position: "allOf" entries that refer back to the schema could otherwise
// multiply the work at every level.
constexpr int MaxResolveSteps = 256;

Effective effectiveImpl(const QJsonObject &root, const QJsonObject &schema, int depth, int &budget);
} // namespace

namespace {
// Marker key made by anyValueSchema(); kindOf maps it to Kind::Any.
const QLatin1String kAnyValue("x-orlim-any-value");

// {"type": ["number", "null"], ...} becomes {"anyOf": [{"type": "number", ...}, {"type": "null", ...}]}:
// a value of any listed type gets an editor of its own type.
QJsonObject splitTypeArray(const QJsonObject &s)
{
    const QJsonValue type = s.value(QLatin1String("type"));
    // An existing oneOf or anyOf is left alone so the new anyOf cannot clash with it.
    if (!type.isArray() || s.contains(QLatin1String("oneOf")) || s.contains(QLatin1String("anyOf")))
        return s;
    QStringList types;
    for (const QJsonValue &t : type.toArray()) {
        // Duplicates and non-string entries are dropped.
        if (t.isString() && !types.contains(t.toString()))
            types << t.toString();
    }
    QJsonObject base = s;
    base.remove(QLatin1String("type"));
    // No usable type removes "type" altogether; a single type becomes a plain type string.
    if (types.isEmpty())
        return base;
    if (types.size() == 1) {
        base.insert(QLatin1String("type"), types.first());
        return base;
    }
    QJsonObject outer;
    // The outer schema keeps the labels and default. Each option keeps the other members, loses
    // title and default, and is titled with its type name.
    for (const char *key : {"title", "description", "default", "readOnly"}) {
        if (s.contains(QLatin1String(key)))
            outer.insert(QLatin1String(key), s.value(QLatin1String(key)));
    }
    base.remove(QLatin1String("title"));
    base.remove(QLatin1String("default"));
    QJsonArray options;
    for (const QString &t : std::as_const(types)) {
        QJsonObject option = base;
        option.insert(QLatin1String("type"), t);
        option.insert(QLatin1String("title"), t);
        options.append(option);
    }
    outer.insert(QLatin1String("anyOf"), options);
    return outer;
}
} // namespace

QJsonObject anyValueSchema()
{
    return QJsonObject{{kAnyValue, true}};
}

// Each call starts a fresh budget; type arrays are split only in a result that was not cut.
Effective effective(const QJsonObject &root, const QJsonObject &schema, int depth)
{
    int budget = MaxResolveSteps;
    Effective out = effectiveImpl(root, schema, depth, budget);
    if (!out.cut)
        out.schema = splitTypeArray(out.schema);
    return out;
}

// A value held as an integer (LongLong variant) is taken exactly. Otherwise a finite double
// without a fraction and below 2^63 is accepted: 3.0 gives 3, while 2.5 and 1e19 are rejected.
bool integral(const QJsonValue &v, qint64 *out)
{
    if (!v.isDouble())
        return false;
    const QVariant var = v.toVariant();
    if (var.metaType().id() == QMetaType::LongLong) {
        if (out)
            *out = var.toLongLong();
        return true;
    }
    const double d = v.toDouble();
    if (!std::isfinite(d) || std::floor(d) != d || d < -9223372036854775808.0 || d >= 9223372036854775808.0)
        return false;
    if (out)
        *out = qint64(d);
    return true;
}

namespace {
// Type names not listed here match any value.
bool typeMatches(const QString &type, const QJsonValue &v)
{
    if (type == QLatin1String("null"))
        return v.isNull();
    if (type == QLatin1String("boolean"))
        return v.isBool();
    if (type == QLatin1String("integer"))
        return integral(v);
    if (type == QLatin1String("number"))
        return v.isDouble();
    if (type == QLatin1String("string"))
        return v.isString();
    if (type == QLatin1String("array"))
        return v.isArray();
    if (type == QLatin1String("object"))
        return v.isObject();
    return true;
}

// Only numeric bounds apply, and exclusive bounds are numbers; a boolean exclusiveMinimum is not a
// double and is ignored.
bool numberWithin(const QJsonObject &s, double d)
{
    const QJsonValue min = s.value(QLatin1String("minimum"));
    const QJsonValue max = s.value(QLatin1String("maximum"));
    const QJsonValue xmin = s.value(QLatin1String("exclusiveMinimum"));
    const QJsonValue xmax = s.value(QLatin1String("exclusiveMaximum"));
    if (min.isDouble() && d < min.toDouble())
        return false;
    if (max.isDouble() && d > max.toDouble())
        return false;
    if (xmin.isDouble() && d <= xmin.toDouble())
        return false;
    if (xmax.isDouble() && d >= xmax.toDouble())
        return false;
    return true;
}

// length is QString::size for strings, that is UTF-16 code units, or the item count for arrays.
bool lengthWithin(const QJsonObject &s, const char *minKey, const char *maxKey, qsizetype length)
{
    const QJsonValue min = s.value(QLatin1String(minKey));
    const QJsonValue max = s.value(QLatin1String(maxKey));
    if (min.isDouble() && double(length) < min.toDouble())
        return false;
    if (max.isDouble() && double(length) > max.toDouble())
        return false;
    return true;
}
} // namespace

// Accepts when depth passes MaxRefDepth or resolution was cut, so limits never reject a value.
// oneOf is checked like anyOf, needing at least one matching option rather than exactly one; when
// both are present, both must pass.
bool matches(const QJsonObject &root, const QJsonObject &schema, const QJsonValue &v, int depth)
{
    if (depth > MaxRefDepth)
        return true;
    const Effective eff = effective(root, schema);
    if (eff.cut)
        return true;
    const QJsonObject &s = eff.schema;
    for (const char *key : {"oneOf", "anyOf"}) {
        const QJsonValue options = s.value(QLatin1String(key));
        if (!options.isArray())
            continue;
        bool any = false;
        for (const QJsonValue &o : options.toArray())
            any = any || matches(root, o.toObject(), v, depth + 1);
        if (!any)
            return false;
    }
    if (s.contains(QLatin1String("const")) && s.value(QLatin1String("const")) != v)
        return false;
    const QJsonValue en = s.value(QLatin1String("enum"));
    if (en.isArray() && !en.toArray().contains(v))
        return false;
    // With no type, object or array keywords imply that type, so a value of another type is
    // rejected.
    QString type = s.value(QLatin1String("type")).toString();
    if (type.isEmpty()) {
        if (s.contains(QLatin1String("properties")) || s.contains(QLatin1String("required"))
            || s.value(QLatin1String("additionalProperties")).isObject())
            type = QStringLiteral("object");
        else if (s.contains(QLatin1String("items")))
            type = QStringLiteral("array");
    }
    if (!type.isEmpty() && !typeMatches(type, v))
        return false;
    // A number is done after its bounds; "integer" was already enforced by typeMatches.
    if (v.isDouble())
        return numberWithin(s, v.toDouble());
    if (v.isString()) {
        const QString text = v.toString();
        if (!lengthWithin(s, "minLength", "maxLength", text.size()))
            return false;
        const QJsonValue pattern = s.value(QLatin1String("pattern"));
        if (pattern.isString()) {
            const QRegularExpression re(pattern.toString());
            // match() searches anywhere in the text, with no implicit anchoring; an invalid
            // pattern is ignored.
            if (re.isValid() && !re.match(text).hasMatch())
                return false;
        }
        return true;
    }
    if (v.isArray()) {
        const QJsonArray a = v.toArray();
        if (!lengthWithin(s, "minItems", "maxItems", a.size()))
            return false;
        // An object items applies to every element; an array items applies by position, and
        // elements past its end go unchecked.
        const QJsonValue items = s.value(QLatin1String("items"));
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (items.isObject() && !matches(root, items.toObject(), a.at(i), depth + 1))
                return false;
            if (items.isArray() && i < items.toArray().size()
                && !matches(root, items.toArray().at(i).toObject(), a.at(i), depth + 1))
                return false;
        }
        return true;
    }
    if (v.isObject()) {
        const QJsonObject o = v.toObject();
        for (const QJsonValue &r : s.value(QLatin1String("required")).toArray()) {
            if (!o.contains(r.toString()))
                return false;
        }
        const QJsonObject props = s.value(QLatin1String("properties")).toObject();
        const QJsonValue additional = s.value(QLatin1String("additionalProperties"));
        for (auto it = o.begin(); it != o.end(); ++it) {
            if (props.contains(it.key())) {
                if (!matches(root, props.value(it.key()).toObject(), it.value(), depth + 1))
                    return false;
            } else if (additional == QJsonValue(false)) {
                return false;
            } else if (additional.isObject() && !matches(root, additional.toObject(), it.value(), depth + 1)) {
                return false;
            }
        }
    }
    // Booleans and null pass once const, enum and type have passed.
    return true;
}

namespace {
// Follows the chain of local "$ref"s, with steps counting depth from the caller's depth and each
// hop spending one unit of the shared budget. Members beside a $ref are discarded, since s becomes
// the target, and an unresolvable ref yields an empty object, which ends the loop.
Effective effectiveImpl(const QJsonObject &root, const QJsonObject &schema, int depth, int &budget)
{
    Effective out;
    QJsonObject s = schema;
    int steps = depth;
    while (s.value(kRef).isString() && s.value(kRef).toString().startsWith(QLatin1Char('#'))) {
        // Once the depth passes MaxRefDepth or the shared budget runs out, the result is cut. This
        // bounds self-referring chains, including cycles through allOf.
        if (++steps > MaxRefDepth || --budget < 0) {
            out.cut = true;
            return out;
        }
        out.refs << s.value(kRef).toString();
        s = resolvePointer(root, s.value(kRef).toString());
    }
    const QJsonValue allOf = s.value(kAllOf);
    if (allOf.isUndefined()) {
        out.schema = s;
        return out;
    }
    // allOf is removed before merging so the result does not contain it again; an allOf that is
    // not an array is simply dropped.
    s.remove(kAllOf);
    if (!allOf.isArray()) {
        out.schema = s;
        return out;
    }
    static const char *const bounds[] = {"minimum", "exclusiveMinimum", "maximum", "exclusiveMaximum",
                                         "minLength", "maxLength", "minItems", "maxItems"};
    // The schema's own properties and required come first. Entries only add names that are
    // missing, so the schema wins over entries and earlier entries win over later ones.
    QJsonObject props = s.value(QLatin1String("properties")).toObject();
    bool hadProps = s.value(QLatin1String("properties")).isObject();
    QJsonArray required = s.value(QLatin1String("required")).toArray();
    for (const QJsonValue &entryValue : allOf.toArray()) {
        // An entry is usually a reference to a shared base: resolve it so its members are not lost.
        if (--budget < 0 || steps + 1 > MaxRefDepth) {
            out.cut = true;
            return out;
        }
        // Entries are resolved one level deeper with the same budget, and the refs they followed
        // are collected; a cut entry cuts the whole result.
        const Effective entry = effectiveImpl(root, entryValue.toObject(), steps + 1, budget);
        out.refs << entry.refs;
        if (entry.cut) {
            out.cut = true;
            return out;
        }
        const QJsonObject e = entry.schema;
        const QJsonValue eprops = e.value(QLatin1String("properties"));
        if (eprops.isObject()) {
            hadProps = true;
            const QJsonObject po = eprops.toObject();
            for (auto it = po.begin(); it != po.end(); ++it) {
                if (!props.contains(it.key()))
                    props.insert(it.key(), it.value());
            }
        }
        for (const QJsonValue &r : e.value(QLatin1String("required")).toArray()) {
            if (!required.contains(r))
                required.append(r);
        }
        // A bound is taken from an entry only when the schema has none, so the bounds are not
        // intersected: an own minimum 0 stays 0 despite an entry's minimum 5.
        for (const char *b : bounds) {
            const QLatin1String key(b);
            if (!s.contains(key) && e.contains(key))
                s.insert(key, e.value(key));
        }
        // Every other member the schema lacks, type among them, is taken from the entry.
        for (auto it = e.begin(); it != e.end(); ++it) {
            if (it.key() == QLatin1String("properties") || it.key() == QLatin1String("required"))
                continue;
            if (!s.contains(it.key()))
                s.insert(it.key(), it.value());
        }
    }
    // properties is written only when some source had it, so a schema that had none does not gain
    // an empty object.
    if (hadProps)
        s.insert(QLatin1String("properties"), props);
    if (!required.isEmpty())
        s.insert(QLatin1String("required"), required);
    out.schema = s;
    return out;
}
} // namespace

// The checks run in this order: oneOf, anyOf, const, the any-value marker, then enum before type,
// so an integer enum still becomes Enum. With no type, a schema becomes Object unless it has an
// enum; {} is an Object. An object with no properties and an object additionalProperties is a Map.
// Remaining strings are chosen by widget hint, x-multiline or format, else Line.
Kind kindOf(const QJsonObject &s)
{
    if (s.contains(QLatin1String("oneOf")))
        return Kind::OneOf;
    if (s.contains(QLatin1String("anyOf")))
        return Kind::AnyOf;
    if (s.contains(QLatin1String("const")))
        return Kind::Const;
    if (s.value(kAnyValue).toBool())
        return Kind::Any;
    QString type = s.value(QLatin1String("type")).toString();
    if (type.isEmpty()) {
        if (s.contains(QLatin1String("properties")))
            type = QStringLiteral("object");
        else if (s.contains(QLatin1String("enum")))
            type = QStringLiteral("string");
        else
            type = QStringLiteral("object");
    }
    if (s.contains(QLatin1String("enum")))
        return Kind::Enum;
    if (type == QLatin1String("object")) {
        if (!s.contains(QLatin1String("properties")) && s.value(QLatin1String("additionalProperties")).isObject())
            return Kind::Map;
        return Kind::Object;
    }
    if (type == QLatin1String("array"))
        return Kind::Array;
    if (type == QLatin1String("integer"))
        return Kind::Integer;
    if (type == QLatin1String("number"))
        return Kind::Number;
    if (type == QLatin1String("boolean"))
        return Kind::Boolean;
    if (type == QLatin1String("null"))
        return Kind::Null;
    const QString hint = widgetHint(s);
    if (hint == QLatin1String("textarea") || s.value(QLatin1String("x-multiline")).toBool())
        return Kind::TextArea;
    const QString format = s.value(QLatin1String("format")).toString();
    if (format == QLatin1String("date-time"))
        return Kind::DateTime;
    if (format == QLatin1String("date"))
        return Kind::Date;
    if (format == QLatin1String("time"))
        return Kind::Time;
    return Kind::Line;
}

// The first string among the three keys, in this order, wins.
QString widgetHint(const QJsonObject &s)
{
    for (const char *key : {"x-ui-widget", "ui:widget", "widget"}) {
        const QJsonValue v = s.value(QLatin1String(key));
        if (v.isString())
            return v.toString();
    }
    return QString();
}

// One line each for description, min, max and default; the result is empty when none is present.
QString toolTip(const QJsonObject &s)
{
    QStringList lines;
    const QJsonValue description = s.value(QLatin1String("description"));
    if (description.isString() && !description.toString().isEmpty())
        lines << description.toString();
    if (s.contains(QLatin1String("minimum")))
        lines << QStringLiteral("min: %1").arg(numberText(s.value(QLatin1String("minimum"))));
    if (s.contains(QLatin1String("maximum")))
        lines << QStringLiteral("max: %1").arg(numberText(s.value(QLatin1String("maximum"))));
    if (s.contains(QLatin1String("default")))
        lines << QStringLiteral("def: %1").arg(displayText(s.value(QLatin1String("default"))));
    return lines.join(QLatin1Char('\n'));
}

// Doubles use up to 15 significant digits: 0.1 shows "0.1" and 1e20 shows "1e+20". Undefined gives
// an empty string.
QString displayText(const QJsonValue &v)
{
    switch (v.type()) {
    case QJsonValue::String:
        return v.toString();
    case QJsonValue::Double:
        return QString::number(v.toDouble(), 'g', 15);
    case QJsonValue::Bool:
        return v.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    case QJsonValue::Null:
        return QStringLiteral("null");
    case QJsonValue::Array:
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    case QJsonValue::Object:
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    case QJsonValue::Undefined:
        break;
    }
    return QString();
}

// childPath("/", "a/b") gives "/a~1b" and childPath("/x", "y") gives "/x/y"; an empty parent also
// yields "/seg".
QString childPath(const QString &parent, const QString &key)
{
    const QString seg = encodeSegment(key);
    return parent == QLatin1String("/") ? QLatin1Char('/') + seg : parent + QLatin1Char('/') + seg;
}

// The inverse of childPath. Empty segments are skipped, so "/" gives an empty list.
QStringList splitPath(const QString &path)
{
    QStringList out;
    for (const QString &seg : path.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        out << decodeSegment(seg);
    return out;
}

} // namespace SchemaResolver
