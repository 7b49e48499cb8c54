#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

// The algorithm managers' rules, free of widgets and sockets: which managers, which namespaces,
// the argument names a manager's services expect and the fields their replies carry.
namespace AlgoManagerRules {

QStringList defaultManagers();
// The defaults, replaced by the comma-separated environment list when it holds a name, replaced
// again by a non-empty settings list; trimmed, empty items and duplicates removed.
QStringList managerNames(const QString &environment, const QStringList &settings);
// First path segment of every service matching "/*/" + manager + "/*", duplicates removed.
QStringList namespacesOf(const QStringList &services, const QString &manager);
QString service(const QString &ns, const QString &manager, const QString &suffix);
QString pageKey(const QString &ns, const QString &manager, const QString &cls);

// "algo_class", or "_algo_class" when only that is in the default request; an empty class
// (the manager's default) is left out.
QJsonObject classArgs(const QString &cls, const QJsonObject &defaultRequest);
// classArgs plus the configuration as compact JSON text in "config_json" (or "_config_json").
QJsonObject configArgs(const QString &cls, const QJsonObject &config, const QJsonObject &defaultRequest);
// values[name], else values["_" + name].
QJsonValue field(const QJsonObject &values, const QString &name);
// A reply's "values" member as a JSON object, whatever form the reply map holds it in.
QJsonObject replyValues(const QVariantMap &reply);

// One value the operator changed in a form, at its path ("/a/b"; an array counts as one value).
struct Edit
{
    QString path;
    QJsonValue value;
};
// What differs in edited from base, member by member through objects, in key order.
QList<Edit> editedValues(const QJsonValue &base, const QJsonValue &edited);
// The value at path ("/" or empty: the root); undefined when a step is missing.
QJsonValue valueAt(const QJsonValue &root, const QString &path);
// root with value put at path, objects made on the way; a step through a non-object replaces it.
QJsonValue withValueAt(const QJsonValue &root, const QString &path, const QJsonValue &value);

} // namespace AlgoManagerRules
