#pragma once

#include "rossimmanagers.h"
#include "rossimparam.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

// The ROS 2 graph of the simulated on-board computer as rosbridge shows it: nodes with
// typed parameters and their parameter services, the rosapi introspection services and the
// algorithm managers. Values written are kept in <state dir>/ros/state.json when a state
// folder is given, so a restarted simulator still has them.
class RosSimGraph
{
public:
    struct Options
    {
        QString stateDir;      // empty: memory only
        int extraNodes = 0;    // generated "/bench/node_NNN" nodes, for load tests
        int extraParams = 30;  // parameters of each generated node
    };

    struct Answer
    {
        Answer(bool r = true, const QJsonValue &v = QJsonValue(), const QByteArray &j = QByteArray())
            : result(r), values(v), valuesJson(j)
        {
        }
        bool result = true;
        QJsonValue values;     // an object, or rosbridge's error text for a failed call
        QByteArray valuesJson; // when set, the values instead, as compact JSON assembled from cached pieces
    };

    explicit RosSimGraph(const Options &options);
    // Loads the graph and manager data, then the saved state.
    bool load(QString *error);

    QStringList nodes() const;
    QStringList services() const;
    bool hasService(const QString &service) const { return m_serviceTypes.contains(service); }
    // Not a service of the graph: a failed call with rosbridge's error text.
    Answer call(const QString &service, const QJsonObject &args);

    // For tests: the plain value of a parameter (undefined when absent).
    QJsonValue parameterValue(const QString &node, const QString &name) const;
    // The algorithm managers, for tests that change a plug-in's schema.
    RosSimManagers &managers() { return m_managers; }

private:
    Answer parameterService(const QString &node, const QString &suffix, const QJsonObject &args);
    Answer rosapi(const QString &suffix, const QJsonObject &args);
    void addNode(const QString &node);
    QString statePath() const;
    void loadState();
    void saveState() const;

    Options m_options;
    QMap<QString, QMap<QString, RosSimParam>> m_params;
    QMap<QString, QJsonObject> m_written;  // node -> name -> value object: what the state file keeps
    QHash<QString, QString> m_serviceTypes;
    QJsonObject m_interfaces;
    RosSimManagers m_managers;
};
