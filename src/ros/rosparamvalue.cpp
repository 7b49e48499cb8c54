/*
 * Converts ROS 2 parameter values between rosbridge's JSON objects and QVariants, and groups
 * queued writes into one set request per node. toVariant reads the field named by the object's
 * numeric type; its helpers keep whole numbers exact, read null as NaN and accept byte arrays as
 * base64 text or numbers. toValueObject goes the other way, picking the type from the variant's
 * own type. splitFullName and groupByNode turn full names back into node and parameter names for
 * the write path.
 */
#include "rosparamvalue.h"

#include <QMap>

#include <cmath>
#include <limits>

namespace RosParamValue {

QString typeName(int rosType)
{
    // Types 5 to 9 are all arrays, shown under one "list" type; any other value gives "null".
    switch (rosType) {
    case 1:
        return QStringLiteral("bool");
    case 2:
        return QStringLiteral("int");
    case 3:
        return QStringLiteral("double");
    case 4:
        return QStringLiteral("string");
    case 5:
    case 6:
    case 7:
    case 8:
    case 9:
        return QStringLiteral("list");
    default:
        return QStringLiteral("null");
    }
}

namespace {
// Whole numbers keep all 64 bits; other numbers are truncated, and out-of-range values
// saturate instead of overflowing.
qint64 truncated(const QJsonValue &v)
{
    // Whole JSON numbers come out of toVariant as LongLong and are returned unchanged, never
    // passing through a double.
    const QVariant exact = v.toVariant();
    if (exact.metaType().id() == QMetaType::LongLong)
        return exact.toLongLong();
    const double d = v.toDouble();
    // d == d is false only for NaN, which becomes 0.
    if (!(d == d))
        return 0;
    // The bounds compare as doubles, so 2^63 and above saturate, e.g. 1e19 gives
    // 9223372036854775807.
    if (d >= 9223372036854775807.0)
        return std::numeric_limits<qint64>::max();
    if (d <= -9223372036854775808.0)
        return std::numeric_limits<qint64>::min();
    // Truncates toward zero, e.g. 2.9 gives 2 and -2.9 gives -2.
    return qint64(d);
}

// rosbridge sends a NaN (and infinities) as null.
double doubleOf(const QJsonValue &v)
{
    return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
}

// rosbridge sends uint8[] as base64 text; a plain array of numbers is read too.
QVariantList bytesOf(const QJsonValue &v)
{
    QVariantList list;
    if (v.isString()) {
        const QByteArray::FromBase64Result decoded = QByteArray::fromBase64Encoding(v.toString().toLatin1());
        // Invalid base64 gives an empty list rather than partly decoded bytes.
        if (!decoded)
            return list;
        list.reserve(decoded.decoded.size());
        for (const char c : decoded.decoded)
            list.append(qint32(uchar(c)));
        return list;
    }
    for (const QJsonValue &e : v.toArray())
        list.append(qint32(truncated(e) & 0xff));
    return list;
}

template<typename F>
QVariantList mapArray(const QJsonValue &value, F convert)
{
    const QJsonArray array = value.toArray();
    QVariantList list;
    list.reserve(array.size());
    for (const QJsonValue &v : array)
        list.append(convert(v));
    return list;
}
} // namespace

QVariant toVariant(const QJsonObject &o)
{
    // A missing or non-numeric type reads as 0 and falls to the invalid variant.
    switch (o.value(QLatin1String("type")).toInt()) {
    case 1:
        return o.value(QLatin1String("bool_value")).toBool();
    case 2:
        return truncated(o.value(QLatin1String("integer_value")));
    case 3:
        return doubleOf(o.value(QLatin1String("double_value")));
    case 4:
        return o.value(QLatin1String("string_value")).toString();
    case 5:
        return bytesOf(o.value(QLatin1String("byte_array_value")));
    case 6:
        return mapArray(o.value(QLatin1String("bool_array_value")), [](const QJsonValue &v) { return QVariant(v.toBool()); });
    case 7:
        return mapArray(o.value(QLatin1String("integer_array_value")),
                        [](const QJsonValue &v) { return QVariant(truncated(v)); });
    case 8:
        return mapArray(o.value(QLatin1String("double_array_value")),
                        [](const QJsonValue &v) { return QVariant(doubleOf(v)); });
    case 9:
        return mapArray(o.value(QLatin1String("string_array_value")),
                        [](const QJsonValue &v) { return QVariant(v.toString()); });
    default:
        return QVariant();
    }
}

namespace {
bool convertsToInt64(const QVariant &v)
{
    // A null variant is excluded even when its type converts, so it never becomes integer 0.
    return v.isValid() && !v.isNull() && v.canConvert<qint64>();
}

QJsonObject valueObject(int type, const char *field, const QJsonValue &value)
{
    return QJsonObject{{QStringLiteral("type"), type}, {QLatin1String(field), value}};
}
} // namespace

QJsonObject toValueObject(const QVariant &value)
{
    // Checked by exact meta type in this order, so a bool is never written as an int and a string
    // is never parsed as a number.
    const int id = value.metaType().id();
    if (id == QMetaType::Bool)
        return valueObject(1, "bool_value", value.toBool());
    if (id == QMetaType::Double)
        return valueObject(3, "double_value", value.toDouble());
    if (id == QMetaType::QString)
        return valueObject(4, "string_value", value.toString());
    if (id == QMetaType::QStringList)
        return valueObject(9, "string_array_value", QJsonArray::fromStringList(value.toStringList()));
    if (id == QMetaType::QVariantList) {
        const QVariantList list = value.toList();
        // An empty list has no first element to go by and is sent as an empty string array.
        if (list.isEmpty())
            return valueObject(9, "string_array_value", QJsonArray());
        const QVariant &first = list.first();
        const int firstId = first.metaType().id();
        QJsonArray array;
        if (firstId == QMetaType::Bool) {
            for (const QVariant &v : list)
                array.append(v.toBool());
            return valueObject(6, "bool_array_value", array);
        }
        if (firstId == QMetaType::Double) {
            for (const QVariant &v : list)
                array.append(v.toDouble());
            return valueObject(8, "double_array_value", array);
        }
        // Any element type convertible to a 64-bit integer makes an integer array; the QString
        // test keeps numeric strings as strings.
        if (firstId != QMetaType::QString && convertsToInt64(first)) {
            for (const QVariant &v : list)
                array.append(v.toLongLong());
            return valueObject(7, "integer_array_value", array);
        }
        // Any other list is sent as strings, each element converted by QVariant::toString.
        for (const QVariant &v : list)
            array.append(v.toString());
        return valueObject(9, "string_array_value", array);
    }
    // Integers of any width reach this line, e.g. int 5 gives {"type": 2, "integer_value": 5}.
    if (id != QMetaType::QString && convertsToInt64(value))
        return valueObject(2, "integer_value", value.toLongLong());
    // Anything else, including an invalid variant, gives an empty object.
    return QJsonObject();
}

void splitFullName(const QString &fullName, QString *node, QString *name)
{
    // With no slash lastIndexOf gives -1, so the node is "/" and the name the whole text; "/a/b/c"
    // gives node "/a/b" and name "c".
    const qsizetype slash = fullName.lastIndexOf(QLatin1Char('/'));
    *node = slash > 0 ? fullName.left(slash) : QStringLiteral("/");
    *name = fullName.mid(slash + 1);
}

QList<WriteGroup> groupByNode(const QHash<QString, QJsonObject> &pending)
{
    // A QMap keyed by node orders the groups by node name.
    QMap<QString, WriteGroup> groups;
    for (auto it = pending.cbegin(); it != pending.cend(); ++it) {
        QString node;
        QString name;
        splitFullName(it.key(), &node, &name);
        // operator[] creates the group at a node's first entry.
        WriteGroup &g = groups[node];
        g.node = node;
        g.parameters.append(QJsonObject{{QStringLiteral("name"), name}, {QStringLiteral("value"), it.value()}});
        g.fullNames.append(it.key());
    }
    return groups.values();
}

} // namespace RosParamValue
