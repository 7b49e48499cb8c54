#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

// ROS 2 parameter values as rosbridge carries them ({"type": n, "<kind>_value": ...}) and the
// variants the parameter tools work with.
namespace RosParamValue {

// "bool", "int", "double", "string", "list" (5 to 9) or "null" (anything else).
QString typeName(int rosType);

// Reads the field chosen by the object's own "type"; an unknown type gives an invalid variant.
QVariant toVariant(const QJsonObject &valueObject);

// Chosen by the variant's own type (never by the parameter's catalogued type); a list's element
// type follows its first element. Something that fits no row gives an empty object.
QJsonObject toValueObject(const QVariant &value);

// Node and parameter name of a full name: the node is the text before the last "/" ("/" when
// that is the first character or there is none), the name the text after it.
void splitFullName(const QString &fullName, QString *node, QString *name);

// One set request of a save: the node, its {"name", "value"} objects, and the full names in the same order.
struct WriteGroup
{
    QString node;
    QJsonArray parameters;
    QStringList fullNames;
};
// Pending values grouped by node (groups ordered by node name, entries in the table's order).
QList<WriteGroup> groupByNode(const QHash<QString, QJsonObject> &pending);

} // namespace RosParamValue
