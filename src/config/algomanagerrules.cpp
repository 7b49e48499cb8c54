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

QString service(const QString &ns, const QString &manager, const QString &suffix)
{
    return ns + QLatin1Char('/') + manager + suffix;
}

QString pageKey(const QString &ns, const QString &manager, const QString &cls)
{
    return ns + QLatin1String("||") + manager + QLatin1String("||") + cls;
}

namespace {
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
    if (!trimmed.isEmpty())
        args.insert(argName(QStringLiteral("algo_class"), defaultRequest), trimmed);
    return args;
}

QJsonObject configArgs(const QString &cls, const QJsonObject &config, const QJsonObject &defaultRequest)
{
    QJsonObject args = classArgs(cls, defaultRequest);
    args.insert(argName(QStringLiteral("config_json"), defaultRequest),
                QString::fromUtf8(QJsonDocument(config).toJson(QJsonDocument::Compact)));
    return args;
}

QJsonValue field(const QJsonObject &values, const QString &name)
{
    if (values.contains(name))
        return values.value(name);
    return values.value(QLatin1Char('_') + name);
}

QJsonObject replyValues(const QVariantMap &reply)
{
    const QVariant v = reply.value(QStringLiteral("values"));
    if (v.metaType() == QMetaType::fromType<QJsonObject>())
        return v.toJsonObject();
    return QJsonObject::fromVariantMap(v.toMap());
}

} // namespace AlgoManagerRules
