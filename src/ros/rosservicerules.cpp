/*
 * Stateless helpers for the catalogue: glob matching and pattern cleaning, parsing the JSON filter
 * file, building a default request from typedefs, turning call arguments into a JSON object, and
 * the merge-and-diff steps that reduce a request to the fields that differ from its defaults.
 * DefaultBuilder lives for one makeDefaultObject call and carries its budget and recursion path
 * through build and scalar.
 */
#include "rosservicerules.h"

#include <QHash>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

namespace RosServiceRules {

bool globMatches(const QString &name, const QString &pattern)
{
    if (pattern == QLatin1String("*") || pattern.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
        return true;
    QString n = name;
    n.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString p = pattern;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    QString rx;
    rx.reserve(p.size() * 2 + 2);
    rx += QLatin1Char('^');
    static const QString special = QStringLiteral("$()+.[]^{|}");
    for (qsizetype i = 0; i < p.size(); ++i) {
        const QChar c = p.at(i);
        if (c == QLatin1Char('*')) {
            if (i + 1 < p.size() && p.at(i + 1) == QLatin1Char('*')) {
                rx += QLatin1String(".*");
                ++i;
            } else {
                rx += QLatin1String("[^/]*");
            }
        } else if (c == QLatin1Char('?')) {
            rx += QLatin1String("[^/]");
        } else if (special.contains(c)) {
            rx += QLatin1Char('\\');
            rx += c;
        } else {
            rx += c;
        }
    }
    rx += QLatin1Char('$');
    const QRegularExpression re(rx);
    return re.isValid() && re.match(n).hasMatch();
}

// Drops empty and repeated patterns and keeps the first occurrence of each in its original order.
QStringList cleanPatterns(const QStringList &patterns)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString &p : patterns) {
        if (p.isEmpty() || seen.contains(p))
            continue;
        seen.insert(p);
        out.append(p);
    }
    return out;
}

namespace {
// Elements that are not non-empty strings are skipped, because toString yields an empty string for
// them.
QStringList stringsOf(const QJsonValue &value)
{
    QStringList list;
    if (!value.isArray())
        return list;
    const QJsonArray array = value.toArray();
    for (const QJsonValue &v : array) {
        const QString s = v.toString();
        if (!s.isEmpty())
            list.append(s);
    }
    return list;
}
} // namespace

// filter must be non-null and is written only on success. On failure, error, when given, gets the
// parse message.
bool parseFilter(QByteArrayView json, Filter *filter, QString *error)
{
    QJsonParseError parseError{};
    const QJsonDocument doc = QJsonDocument::fromJson(json.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError || !doc.isObject()) {
        if (error)
            *error = parseError.error != QJsonParseError::NoError ? parseError.errorString()
                                                                   : QStringLiteral("not a JSON object");
        return false;
    }
    const QJsonObject root = doc.object();
    Filter f;
    f.include = stringsOf(root.value(QLatin1String("include")));
    f.exclude = stringsOf(root.value(QLatin1String("exclude")));
    // Any other key whose value is exactly one string "*" or "all" (any case) is appended to
    // exclude. For example, {"/debug/reset": ["all"]} excludes "/debug/reset".
    for (auto it = root.begin(); it != root.end(); ++it) {
        if (it.key() == QLatin1String("include") || it.key() == QLatin1String("exclude") || !it.value().isArray())
            continue;
        const QJsonArray a = it.value().toArray();
        if (a.size() != 1 || !a.first().isString())
            continue;
        const QString only = a.first().toString();
        if (only == QLatin1String("*") || only.compare(QLatin1String("all"), Qt::CaseInsensitive) == 0)
            f.exclude.append(it.key());
    }
    *filter = f;
    return true;
}

namespace {
class DefaultBuilder
{
public:
    // The first typedef of each type wins.
    explicit DefaultBuilder(const QJsonArray &typedefs)
    {
        for (const QJsonValue &v : typedefs) {
            const QJsonObject t = v.toObject();
            const QString type = t.value(QLatin1String("type")).toString();
            if (!type.isEmpty() && !m_index.contains(type))
                m_index.insert(type, t);
        }
    }

    // Each call spends one unit of a shared budget, so a huge message yields a truncated default
    // (null values, short arrays, missing fields). A positive arrayLength gives a fixed-size
    // array; a length of zero or less builds one value.
    QJsonValue build(const QString &type, int arrayLength)
    {
        if (m_budget <= 0)
            return QJsonValue();
        --m_budget;
        if (arrayLength >= 1) {
            QJsonArray array;
            for (int i = 0; i < arrayLength && m_budget > 0; ++i)
                array.append(build(type, 0));
            return array;
        }
        return scalar(type);
    }

private:
    QJsonValue scalar(const QString &type)
    {
        static const QSet<QString> integers = {
            QStringLiteral("int8"),  QStringLiteral("uint8"),  QStringLiteral("int16"), QStringLiteral("uint16"),
            QStringLiteral("int32"), QStringLiteral("uint32"), QStringLiteral("int64"), QStringLiteral("uint64"),
            QStringLiteral("byte"),  QStringLiteral("char")};
        if (type == QLatin1String("bool"))
            return false;
        if (type == QLatin1String("string"))
            return QString();
        if (type == QLatin1String("time") || type == QLatin1String("duration"))
            return QJsonObject{{QStringLiteral("secs"), 0}, {QStringLiteral("nsecs"), 0}};
        // ROS 2 time types use sec/nanosec instead of secs/nsecs.
        if (type == QLatin1String("builtin_interfaces/Time") || type == QLatin1String("builtin_interfaces/Duration"))
            return QJsonObject{{QStringLiteral("sec"), 0}, {QStringLiteral("nanosec"), 0}};
        if (integers.contains(type))
            return 0;
        if (type == QLatin1String("float32") || type == QLatin1String("float64"))
            return 0.0;
        const auto it = m_index.constFind(type);
        // An unknown type, or one already on the current path, becomes an empty object, which
        // stops self-referencing messages from recursing.
        if (it == m_index.constEnd() || m_path.contains(type))
            return QJsonObject();
        m_path.insert(type);
        const QJsonArray names = it->value(QLatin1String("fieldnames")).toArray();
        const QJsonArray types = it->value(QLatin1String("fieldtypes")).toArray();
        const QJsonArray lengths = it->value(QLatin1String("fieldarraylen")).toArray();
        QJsonObject object;
        // Names and types are paired by index up to the shorter array; a missing length counts as
        // 0.
        const qsizetype n = qMin(names.size(), types.size());
        for (qsizetype i = 0; i < n && m_budget > 0; ++i) {
            const int length = i < lengths.size() ? lengths.at(i).toInt() : 0;
            object.insert(names.at(i).toString(), build(types.at(i).toString(), length));
        }
        m_path.remove(type);
        return object;
    }

    QHash<QString, QJsonObject> m_index;
    QSet<QString> m_path;
    int m_budget = MaxDefaultValues;
};
} // namespace

// The root is the first typedef's type, and length -1 sends it through scalar. Empty typedefs, no
// root type or a primitive root give an empty object.
QJsonObject makeDefaultObject(const QJsonArray &typedefs)
{
    if (typedefs.isEmpty())
        return {};
    const QString root = typedefs.first().toObject().value(QLatin1String("type")).toString();
    if (root.isEmpty())
        return {};
    return DefaultBuilder(typedefs).build(root, -1).toObject();
}

// A JSON value or document converts only when it holds an object. Any other valid, non-null
// argument is wrapped, so 5 becomes {"data": 5}.
QJsonObject argsToObject(const QVariant &args)
{
    switch (args.metaType().id()) {
    case QMetaType::QVariantMap:
        return QJsonObject::fromVariantMap(args.toMap());
    case QMetaType::QVariantHash:
        return QJsonObject::fromVariantHash(args.toHash());
    case QMetaType::QJsonObject:
        return args.toJsonObject();
    case QMetaType::QJsonValue:
        if (args.toJsonValue().isObject())
            return args.toJsonValue().toObject();
        break;
    case QMetaType::QJsonDocument:
        if (args.toJsonDocument().isObject())
            return args.toJsonDocument().object();
        break;
    default:
        break;
    }
    if (args.isValid() && !args.isNull()) {
        const QJsonValue data = QJsonValue::fromVariant(args);
        if (!data.isNull() && !data.isUndefined())
            return QJsonObject{{QStringLiteral("data"), data}};
    }
    return {};
}

// Overlay values win, but two objects at the same key merge recursively; arrays are replaced
// whole. For example, {"a": {"x": 1, "y": 2}} merged with {"a": {"y": 3}} gives {"a": {"x": 1,
// "y": 3}}.
QJsonObject deepMerge(const QJsonObject &base, const QJsonObject &overlay)
{
    QJsonObject merged = base;
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        const QJsonValue current = merged.value(it.key());
        if (current.isObject() && it.value().isObject())
            merged.insert(it.key(), deepMerge(current.toObject(), it.value().toObject()));
        else
            merged.insert(it.key(), it.value());
    }
    return merged;
}

// Keeps keys absent from defaults, recurses into objects on both sides and drops a nested object
// when nothing in it differs, and keeps other values only when they are unequal. For example,
// {"a": {"x": 1, "y": 3}, "b": 0} against {"a": {"x": 1, "y": 2}, "b": 0} gives {"a": {"y": 3}}.
QJsonObject difference(const QJsonObject &merged, const QJsonObject &defaults)
{
    QJsonObject sent;
    for (auto it = merged.begin(); it != merged.end(); ++it) {
        if (!defaults.contains(it.key())) {
            sent.insert(it.key(), it.value());
            continue;
        }
        const QJsonValue d = defaults.value(it.key());
        if (it.value().isObject() && d.isObject()) {
            const QJsonObject nested = difference(it.value().toObject(), d.toObject());
            if (!nested.isEmpty())
                sent.insert(it.key(), nested);
        } else if (it.value() != d) {
            sent.insert(it.key(), it.value());
        }
    }
    return sent;
}

// Drops "_name" when "name" exists at the same level, recursing into objects but not arrays. For
// example, {"_type": 1, "type": 2} becomes {"type": 2}.
QJsonObject removeShadowedUnderscoreKeys(const QJsonObject &object)
{
    QJsonObject out;
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString &key = it.key();
        if (key.startsWith(QLatin1Char('_')) && object.contains(key.mid(1)))
            continue;
        out.insert(key, it.value().isObject() ? QJsonValue(removeShadowedUnderscoreKeys(it.value().toObject()))
                                              : it.value());
    }
    return out;
}

// "error" is present only when it is non-empty.
QVariantMap reply(bool ok, const QJsonObject &values, const QString &error)
{
    QVariantMap map{{QStringLiteral("ok"), ok}, {QStringLiteral("values"), values.toVariantMap()}};
    if (!error.isEmpty())
        map.insert(QStringLiteral("error"), error);
    return map;
}

} // namespace RosServiceRules
