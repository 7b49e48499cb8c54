/*
 * Free helpers for the algorithm-manager pages, with no state of their own. They pick the manager
 * names from defaults, the environment and settings. They derive namespaces, service names and
 * page keys from the bridge's service list. They build request arguments whose names follow the
 * underscore form found in a default request, and they read reply fields. The diff and patch
 * helpers form a pair: editedValues yields Edit records by slash path, and valueAt and withValueAt
 * read and write at those same paths.
 */
#include "algomanagerrules.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QVariantMap>

namespace AlgoManagerRules {

QStringList defaultManagers()
{
    return {QStringLiteral("AlgoManager"), QStringLiteral("StabManager"), QStringLiteral("RenderImage")};
}

namespace {
// Trims each item, drops blanks and keeps the first occurrence in order; {" A", "", "A ", "B"}
// gives {"A", "B"}.
QStringList clean(const QStringList &items)
{
    QStringList out;
    for (const QString &item : items) {
        const QString t = item.trimmed();
        if (!t.isEmpty() && !out.contains(t))
            out << t;
    }
    return out;
}
} // namespace

// Later sources win. A non-blank settings list beats the environment, which beats the defaults. An
// empty environment splits into {""}, which cleans to nothing, so the defaults stay. An
// environment of " X, ,X,Y" gives {"X", "Y"} unless settings holds a non-blank item.
QStringList managerNames(const QString &environment, const QStringList &settings)
{
    QStringList names = defaultManagers();
    const QStringList fromEnv = clean(environment.split(QLatin1Char(',')));
    if (!fromEnv.isEmpty())
        names = fromEnv;
    const QStringList fromSettings = clean(settings);
    if (!fromSettings.isEmpty())
        names = fromSettings;
    return clean(names);
}

// "/camera0/AlgoManager/get_config" splits into "", "camera0", "AlgoManager", "get_config" and
// yields "/camera0". A deeper path such as "/a/b/AlgoManager/x" has five parts and is skipped.
QStringList namespacesOf(const QStringList &services, const QString &manager)
{
    QStringList out;
    for (const QString &s : services) {
        const QStringList parts = s.split(QLatin1Char('/'));
        // "", namespace, manager, service name: exactly what "/*/" + manager + "/*" matches.
        if (parts.size() != 4 || !parts.at(0).isEmpty() || parts.at(1).isEmpty() || parts.at(2) != manager
            || parts.at(3).isEmpty())
            continue;
        const QString ns = QLatin1Char('/') + parts.at(1);
        if (!out.contains(ns))
            out << ns;
    }
    return out;
}

// The namespace carries its leading slash and the suffix its own: ("/camera0", "AlgoManager",
// "/get_config") gives "/camera0/AlgoManager/get_config".
QString service(const QString &ns, const QString &manager, const QString &suffix)
{
    return ns + QLatin1Char('/') + manager + suffix;
}

// The default class is the empty string, so its key simply ends with "||" and stays distinct from
// named classes.
QString pageKey(const QString &ns, const QString &manager, const QString &cls)
{
    return ns + QLatin1String("||") + manager + QLatin1String("||") + cls;
}

namespace {
// The plain name wins unless the default request shows only the underscored one; an empty default
// request therefore gives the plain name.
QString argName(const QString &name, const QJsonObject &defaultRequest)
{
    const QString underscored = QLatin1Char('_') + name;
    if (defaultRequest.contains(underscored) && !defaultRequest.contains(name))
        return underscored;
    return name;
}
} // namespace

QJsonObject classArgs(const QString &cls, const QJsonObject &defaultRequest)
{
    QJsonObject args;
    const QString trimmed = cls.trimmed();
    // A class of only spaces is left out as well, so the manager falls back to its default class.
    if (!trimmed.isEmpty())
        args.insert(argName(QStringLiteral("algo_class"), defaultRequest), trimmed);
    return args;
}

QJsonObject configArgs(const QString &cls, const QJsonObject &config, const QJsonObject &defaultRequest)
{
    QJsonObject args = classArgs(cls, defaultRequest);
    // The configuration travels as compact JSON text inside a string argument, not as a nested
    // object.
    args.insert(argName(QStringLiteral("config_json"), defaultRequest),
                QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
    return args;
}

QJsonValue field(const QJsonObject &values, const QString &name)
{
    // A member that is present is returned even when it is null; the underscored name is tried
    // only when the plain one is absent.
    if (values.contains(name))
        return values.value(name);
    return values.value(QLatin1Char('_') + name);
}

QJsonObject replyValues(const QVariantMap &reply)
{
    const QVariant v = reply.value(QStringLiteral("values"));
    if (v.metaType() == QMetaType::fromType<QJsonObject>())
        return v.toJsonObject();
    // Anything that does not convert to a map gives an empty map, hence an empty object.
    return QJsonObject::fromVariantMap(v.toMap());
}

namespace {
// Descends only where both sides are objects, down to 64 levels; arrays, mixed types and deeper
// values are compared whole. Only keys of edited are walked, so a member that exists only in base
// is never reported. A key missing from base reads as undefined and is reported. With base
// {"a":{"b":1,"c":2}} and edited {"a":{"b":1,"c":3}}, the result is one Edit, "/a/c" = 3.
void collectEdits(const QJsonValue &base, const QJsonValue &edited, const QString &path, int depth, QList<Edit> *out)
{
    if (edited.isObject() && base.isObject() && depth < 64) {
        const QJsonObject b = base.toObject();
        const QJsonObject e = edited.toObject();
        for (auto it = e.begin(); it != e.end(); ++it)
            collectEdits(b.value(it.key()), it.value(), path + QLatin1Char('/') + it.key(), depth + 1, out);
        return;
    }
    if (base != edited)
        out->append({path.isEmpty() ? QStringLiteral("/") : path, edited});
}

QStringList steps(const QString &path)
{
    // "/" and "" both give no steps, which means the root.
    return path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
}

// A non-object met on the way becomes an empty object, so its old value is lost. Putting 7 at
// "/a/b" in {"a":5} gives {"a":{"b":7}}.
QJsonValue put(const QJsonValue &at, const QStringList &keys, qsizetype i, const QJsonValue &value)
{
    if (i >= keys.size())
        return value;
    QJsonObject o = at.toObject();
    o.insert(keys.at(i), put(o.value(keys.at(i)), keys, i + 1, value));
    return o;
}
} // namespace

QList<Edit> editedValues(const QJsonValue &base, const QJsonValue &edited)
{
    QList<Edit> out;
    collectEdits(base, edited, QString(), 0, &out);
    return out;
}

// An array is not an object, so a path such as "/a/0" stops there and yields undefined.
QJsonValue valueAt(const QJsonValue &root, const QString &path)
{
    QJsonValue at = root;
    for (const QString &key : steps(path)) {
        if (!at.isObject())
            return QJsonValue(QJsonValue::Undefined);
        at = at.toObject().value(key);
    }
    return at;
}

QJsonValue withValueAt(const QJsonValue &root, const QString &path, const QJsonValue &value)
{
    // An empty path returns value itself in place of root.
    return put(root, steps(path), 0, value);
}

} // namespace AlgoManagerRules
