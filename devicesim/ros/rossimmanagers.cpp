/*
 * Keeps the algorithm managers of the simulated device and answers their four services. load reads
 * the manager list from managers.json in the resources, then one schema file per plug-in class,
 * and seeds each class's configuration with the schema's defaults. call finds the manager from the
 * node part of a service name and answers list, schema, config or register requests.
 * register_config is the only request that changes state, and only after JsonSchemaCheck accepts
 * the new configuration. Managers flagged underscore use Legacy-prefixed service types and put an
 * underscore before every answer field.
 */
#include "rossimmanagers.h"

#include "jsonschemacheck.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {
// Unlike the graph's reader, this writes error unconditionally, so error must not be null. The
// result is empty when the file cannot be read or is not a JSON object.
QJsonObject readResource(const QString &path, QString *error)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("cannot read %1").arg(path);
        return {};
    }
    QJsonParseError pe{};
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &pe);
    if (!doc.isObject()) {
        *error = QStringLiteral("%1: %2").arg(path, pe.errorString());
        return {};
    }
    return doc.object();
}

// Objects and arrays become compact JSON text; any other value gives an empty string.
QString compact(const QJsonValue &v)
{
    if (v.isObject())
        return QString::fromUtf8(QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact));
    if (v.isArray())
        return QString::fromUtf8(QJsonDocument(v.toArray()).toJson(QJsonDocument::Compact));
    return {};
}
} // namespace

bool RosSimManagers::load(QString *error)
{
    const QString base = QStringLiteral(":/devsim/ros/");
    const QJsonObject root = readResource(base + QLatin1String("managers.json"), error);
    if (root.isEmpty())
        return false;
    m_namespace = root.value(QLatin1String("namespace")).toString();
    // Each key of "managers" becomes the node <namespace>/<key>.
    const QJsonObject managers = root.value(QLatin1String("managers")).toObject();
    for (auto it = managers.begin(); it != managers.end(); ++it) {
        const QJsonObject m = it.value().toObject();
        Manager manager;
        manager.node = m_namespace + QLatin1Char('/') + it.key();
        manager.underscore = m.value(QLatin1String("underscore")).toBool();
        for (const QJsonValue &p : m.value(QLatin1String("plugins")).toArray())
            manager.plugins.append(p.toString());
        const QJsonObject classes = m.value(QLatin1String("classes")).toObject();
        // QJsonObject iterates keys in sorted order, so classes is alphabetical. Its first entry,
        // which call uses as the default class, is therefore the alphabetically first name.
        for (auto c = classes.begin(); c != classes.end(); ++c) {
            const QJsonObject schema = readResource(base + c.value().toString(), error);
            // A missing or unreadable schema aborts the load; managers appended before it stay in
            // the list.
            if (schema.isEmpty())
                return false;
            manager.classes.append(c.key());
            manager.schemas.insert(c.key(), schema);
            // Each class starts from the defaults JsonSchemaCheck derives from its schema.
            manager.configs.insert(c.key(), JsonSchemaCheck::defaults(schema).toObject());
        }
        m_managers.append(manager);
    }
    return true;
}

QStringList RosSimManagers::nodes() const
{
    QStringList list;
    for (const Manager &m : m_managers)
        list.append(m.node);
    return list;
}

QHash<QString, QString> RosSimManagers::services() const
{
    QHash<QString, QString> list;
    for (const Manager &m : m_managers) {
        // Underscore managers get the Legacy-prefixed types, for example LegacyGetConfig instead
        // of GetConfig.
        const QString pkg = m.underscore ? QStringLiteral("orlim_interfaces/srv/Legacy") : QStringLiteral("orlim_interfaces/srv/");
        list.insert(m.node + QLatin1String("/list_available_plugins"), pkg + QLatin1String("ListAvailablePlugins"));
        list.insert(m.node + QLatin1String("/get_config_schema"), pkg + QLatin1String("GetConfigSchema"));
        list.insert(m.node + QLatin1String("/get_config"), pkg + QLatin1String("GetConfig"));
        list.insert(m.node + QLatin1String("/register_config"), pkg + QLatin1String("RegisterConfig"));
    }
    return list;
}

RosSimManagers::Manager *RosSimManagers::managerOf(const QString &service, QString *suffix)
{
    // slash <= 0 rules out names with no slash or only a leading one, since these carry no node.
    const qsizetype slash = service.lastIndexOf(QLatin1Char('/'));
    if (slash <= 0)
        return nullptr;
    const QString node = service.left(slash);
    for (Manager &m : m_managers) {
        // Matches the node part exactly. suffix is written only on a match, and the returned
        // pointer refers into m_managers.
        if (m.node == node) {
            *suffix = service.mid(slash + 1);
            return &m;
        }
    }
    return nullptr;
}

// Either spelling is accepted, as the bridge of either generation would.
QString RosSimManagers::argument(const QJsonObject &args, const QString &name)
{
    // The plain name wins when both spellings are present; a missing or non-string value gives an
    // empty string.
    const QJsonValue v = args.contains(name) ? args.value(name) : args.value(QLatin1Char('_') + name);
    return v.toString();
}

bool RosSimManagers::call(const QString &service, const QJsonObject &args, QJsonObject *values, bool *result, bool *changed)
{
    QString suffix;
    Manager *m = managerOf(service, &suffix);
    if (!m)
        return false;
    // Answer keys follow the manager's spelling, "found" or "_found".
    const QString prefix = m->underscore ? QStringLiteral("_") : QString();
    auto put = [&](const char *key, const QJsonValue &v) { values->insert(prefix + QLatin1String(key), v); };
    *result = true;
    *changed = false;
    // A blank or missing algo_class falls back to the first class. For a manager without classes
    // it stays empty, and the lookups below then report not found.
    QString cls = argument(args, QStringLiteral("algo_class")).trimmed();
    if (cls.isEmpty() && !m->classes.isEmpty())
        cls = m->classes.first(); // the manager's default plug-in
    if (suffix == QLatin1String("list_available_plugins")) {
        put("classes", QJsonArray::fromStringList(m->classes));
        put("plugins", QJsonArray::fromStringList(m->plugins));
    } else if (suffix == QLatin1String("get_config_schema")) {
        // An unknown class answers found as false with an empty schema string, rather than failing
        // the call.
        const bool found = m->schemas.contains(cls);
        put("found", found);
        put("json_schema", found ? compact(m->schemas.value(cls)) : QString());
    } else if (suffix == QLatin1String("get_config")) {
        const bool found = m->configs.contains(cls);
        put("found", found);
        put("config_json", found ? compact(m->configs.value(cls)) : QString());
    } else if (suffix == QLatin1String("register_config")) {
        QString message;
        QJsonParseError pe{};
        // The checks run in order: known class, parseable JSON object, then the schema, whose
        // validator returns empty text on success. Only the first failing check's message is
        // reported.
        const QJsonDocument doc = QJsonDocument::fromJson(argument(args, QStringLiteral("config_json")).toUtf8(), &pe);
        if (!m->schemas.contains(cls))
            message = QStringLiteral("unknown class %1").arg(cls);
        else if (!doc.isObject())
            message = QStringLiteral("config_json is not a JSON object: %1").arg(pe.errorString());
        else
            message = JsonSchemaCheck::validate(doc.object(), m->schemas.value(cls));
        const bool ok = message.isEmpty();
        if (ok) {
            // Only an accepted configuration replaces the stored one, and the success message then
            // overwrites the empty text.
            m->configs.insert(cls, doc.object());
            *changed = true;
            message = QStringLiteral("configuration of %1 registered").arg(cls);
        }
        put("success", ok);
        put("message", message);
        *result = ok;
    } else {
        // Any other suffix is not a manager service, so the caller goes on to the parameter
        // services.
        return false;
    }
    return true;
}

QJsonObject RosSimManagers::configsToJson() const
{
    QJsonObject out;
    // Every manager and class appears, including configurations still at their defaults.
    for (const Manager &m : m_managers) {
        QJsonObject classes;
        for (auto it = m.configs.cbegin(); it != m.configs.cend(); ++it)
            classes.insert(it.key(), it.value());
        out.insert(m.node, classes);
    }
    return out;
}

void RosSimManagers::configsFromJson(const QJsonObject &configs)
{
    for (Manager &m : m_managers) {
        // Nodes missing from the saved data are ignored, as are classes the manager no longer has.
        // A configuration the schema rejects leaves the current one.
        const QJsonObject classes = configs.value(m.node).toObject();
        for (auto it = classes.begin(); it != classes.end(); ++it) {
            // Only what the schema still accepts comes back.
            if (m.schemas.contains(it.key()) && it.value().isObject()
                && JsonSchemaCheck::validate(it.value(), m.schemas.value(it.key())).isEmpty())
                m.configs.insert(it.key(), it.value().toObject());
        }
    }
}

bool RosSimManagers::setSchema(const QString &node, const QString &cls, const QJsonObject &schema)
{
    for (Manager &m : m_managers) {
        // Only a class the manager already has can change schema, and the stored configuration is
        // not checked against the new one.
        if (m.node == node && m.schemas.contains(cls)) {
            m.schemas.insert(cls, schema);
            return true;
        }
    }
    return false;
}

QJsonObject RosSimManagers::schema(const QString &node, const QString &cls) const
{
    for (const Manager &m : m_managers) {
        // The first manager with that node answers. An unknown class gives an empty object, as
        // does an unknown node.
        if (m.node == node)
            return m.schemas.value(cls);
    }
    return QJsonObject();
}
