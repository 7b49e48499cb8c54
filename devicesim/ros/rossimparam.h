#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// One ROS 2 parameter of a simulated node, typed as a node declares it (no dynamic typing):
// a write of another type, of a read-only parameter or out of range is refused with the
// reason a ROS 2 node gives.
struct RosSimParam
{
    QString name;
    int type = 0;           // ROS 2 type number, 1 (bool) to 9 (string array)
    QJsonValue value;       // plain JSON: bool, number, string or array
    bool readOnly = false;
    QString description;
    bool hasRange = false;
    double minimum = 0;
    double maximum = 0;
    // An integer the node only keeps in steps (as drivers do with encoder rates or exposure
    // lines): a write in range is accepted and the nearest step is stored. 0: kept as written.
    qint64 roundsTo = 0;

    // "bool", "int", "double", "string", "byte_array", "bool_array", "int_array",
    // "double_array", "string_array"; 0 for anything else.
    static int typeFromName(const QString &name);
    // From a graph file entry ({"type", "value", "read_only", "description", "min", "max",
    // "rounds_to"}).
    static RosSimParam fromDefinition(const QString &name, const QJsonObject &definition);

    // rcl_interfaces/ParameterValue with every field present, as rosbridge sends it.
    QJsonObject valueObject() const;
    static QJsonObject notSetValue();
    QJsonObject descriptor() const;

    // Empty when accepted (the value is then stored), else the reason.
    QString set(const QJsonObject &valueObject);
    // valueObject() and descriptor() built once per value (answers of large graphs stay cheap).
    void refreshCache();
    QJsonObject cachedValue;
    QJsonObject cachedDescriptor;
    QByteArray cachedValueJson;       // compact JSON of cachedValue
    QByteArray cachedDescriptorJson;  // compact JSON of cachedDescriptor
    // The plain value carried by a ParameterValue of this parameter's type.
    static QJsonValue plainValue(int type, const QJsonObject &valueObject);
};
