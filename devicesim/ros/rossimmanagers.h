#pragma once

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

// The algorithm managers of the simulated device ("AlgoManager", "StabManager",
// "RenderImage" under one namespace): their plug-in classes, each class's configuration
// schema (data files) and stored configuration, which register_config validates and keeps.
class RosSimManagers
{
public:
    // Reads the manager list and schemas from the simulator's resources.
    bool load(QString *error);

    QString ns() const { return m_namespace; }
    // namespace + "/" + manager, one per manager.
    QStringList nodes() const;
    // Every manager service: service name to service type.
    QHash<QString, QString> services() const;

    // False when the service is not a manager service. Otherwise the answer's values and
    // result flag; changed tells that a stored configuration was replaced.
    bool call(const QString &service, const QJsonObject &args, QJsonObject *values, bool *result, bool *changed);

    // A plug-in updated on the board: its class gets another schema (the stored configuration
    // stays). False when node or class is unknown.
    bool setSchema(const QString &node, const QString &cls, const QJsonObject &schema);
    QJsonObject schema(const QString &node, const QString &cls) const;

    // Stored configurations, node -> class -> configuration, for the state file.
    QJsonObject configsToJson() const;
    void configsFromJson(const QJsonObject &configs);

private:
    struct Manager
    {
        QString node;
        bool underscore = false;
        QStringList plugins;
        QStringList classes;
        QHash<QString, QJsonObject> schemas;
        QHash<QString, QJsonObject> configs;
    };
    Manager *managerOf(const QString &service, QString *suffix);
    static QString argument(const QJsonObject &args, const QString &name);

    QString m_namespace;
    QList<Manager> m_managers;
};
