/*
 * Models one ROS 2 parameter: its type code, plain JSON value, read-only flag, description,
 * optional range and integer rounding step. Type codes 0..9 follow rcl_interfaces ParameterType
 * and index the field and name tables below. valueObject and descriptor turn the parameter into
 * the message objects rosbridge carries, while plainValue and set read a value back. refreshCache
 * must follow any change of value, because callers answer from the cached objects and compact
 * bytes.
 */
#include "rossimparam.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>

#include <limits>

namespace {
// Indexed by type code; code 0 has no field of its own.
const char *const fieldOf[] = {nullptr,          "bool_value",          "integer_value",     "double_value",
                               "string_value",   "byte_array_value",    "bool_array_value",  "integer_array_value",
                               "double_array_value", "string_array_value"};
const char *const rclTypeName[] = {"not set", "bool",          "integer",      "double",      "string",
                                   "byte_array", "bool_array", "integer_array", "double_array", "string_array"};

// Codes outside 0..9 read as "not set" in messages.
QString typeText(int type)
{
    return QLatin1String(type >= 0 && type <= 9 ? rclTypeName[type] : "not set");
}

qint64 integer(const QJsonValue &v)
{
    // Whole JSON numbers keep all 64 bits (9007199254740993 is not a double).
    const QVariant exact = v.toVariant();
    if (exact.metaType().id() == QMetaType::LongLong)
        return exact.toLongLong();
    // Other numbers go through a double and are truncated toward zero, so 2.9 gives 2 and -2.9
    // gives -2. NaN (the only value unequal to itself) and anything beyond about ±9.2e18, outside
    // qint64, give 0, as do strings and other non-numbers.
    const double d = v.toDouble();
    if (!(d == d) || d >= 9.2e18 || d <= -9.2e18)
        return 0;
    return qint64(d);
}

// uint8[] travels as base64 text, as rosbridge sends it.
QString base64Of(const QJsonArray &bytes)
{
    QByteArray raw;
    raw.reserve(bytes.size());
    // Each element keeps only its low 8 bits: 256 gives 0 and -1 gives 255.
    for (const QJsonValue &b : bytes)
        raw.append(char(integer(b) & 0xff));
    return QString::fromLatin1(raw.toBase64());
}

QJsonArray convertArray(const QJsonValue &v, int type)
{
    QJsonArray out;
    // A byte array may arrive as base64 text; its decoded bytes become integers 0..255.
    if (type == 5 && v.isString()) {
        const QByteArray raw = QByteArray::fromBase64(v.toString().toLatin1());
        for (const char c : raw)
            out.append(int(uchar(c)));
        return out;
    }
    for (const QJsonValue &e : v.toArray()) {
        switch (type) {
        case 5:
            out.append(int(integer(e) & 0xff));
            break;
        // A null element is a NaN that has passed through JSON.
        case 8:
            out.append(e.isNull() ? std::numeric_limits<double>::quiet_NaN() : e.toDouble());
            break;
        case 6:
            out.append(e.toBool());
            break;
        case 7:
            out.append(integer(e));
            break;
        // Covers string arrays; a non-string element becomes an empty string.
        default:
            out.append(e.toString());
            break;
        }
    }
    return out;
}
} // namespace

// Matches names as graph.json spells them, "int" rather than rcl's "integer"; an unknown name
// gives 0.
int RosSimParam::typeFromName(const QString &name)
{
    static const char *const names[] = {nullptr,      "bool",       "int",       "double",       "string",
                                        "byte_array", "bool_array", "int_array", "double_array", "string_array"};
    for (int i = 1; i <= 9; ++i) {
        if (name == QLatin1String(names[i]))
            return i;
    }
    return 0;
}

RosSimParam RosSimParam::fromDefinition(const QString &name, const QJsonObject &d)
{
    RosSimParam p;
    p.name = name;
    p.type = typeFromName(d.value(QLatin1String("type")).toString());
    p.value = d.value(QLatin1String("value"));
    // A double given as null or "nan" in a graph file is a NaN (JSON has no NaN).
    if (p.type == 3 && (p.value.isNull() || p.value == QJsonValue(QStringLiteral("nan"))))
        p.value = std::numeric_limits<double>::quiet_NaN();
    p.readOnly = d.value(QLatin1String("read_only")).toBool();
    p.description = d.value(QLatin1String("description")).toString();
    // A range counts only when both min and max are given, and absent bounds read as 0.
    p.hasRange = d.contains(QLatin1String("min")) && d.contains(QLatin1String("max"));
    p.minimum = d.value(QLatin1String("min")).toDouble();
    p.maximum = d.value(QLatin1String("max")).toDouble();
    // rounds_to applies to integer parameters only. A negative step is treated as 0, meaning no
    // rounding.
    p.roundsTo = p.type == 2 ? qMax<qint64>(0, integer(d.value(QLatin1String("rounds_to")))) : 0;
    p.refreshCache();
    return p;
}

QJsonObject RosSimParam::notSetValue()
{
    // Every field of a ParameterValue is present with an empty or zero value and type 0. This is
    // the answer for an unknown name.
    QJsonObject o{{QStringLiteral("type"), 0},
                  {QStringLiteral("bool_value"), false},
                  {QStringLiteral("integer_value"), 0},
                  {QStringLiteral("double_value"), 0.0},
                  {QStringLiteral("string_value"), QString()}};
    // The byte array field holds base64 text, so its empty value is a string, not an array.
    o.insert(QLatin1String(fieldOf[5]), QString());
    for (int t = 6; t <= 9; ++t)
        o.insert(QLatin1String(fieldOf[t]), QJsonArray());
    return o;
}

QJsonObject RosSimParam::valueObject() const
{
    // Starting from the not-set object keeps every field present; only the field of this type
    // carries the value.
    QJsonObject o = notSetValue();
    o.insert(QStringLiteral("type"), type);
    // A NaN double is written as null by the JSON writer, as rosbridge sends it.
    if (type == 5)
        o.insert(QLatin1String(fieldOf[type]), base64Of(value.toArray()));
    else if (type >= 1 && type <= 9)
        o.insert(QLatin1String(fieldOf[type]), value);
    return o;
}

QJsonObject RosSimParam::descriptor() const
{
    QJsonArray floatRange;
    QJsonArray intRange;
    // Ranges are described only for doubles and integers, each with a step of 0.
    if (hasRange && type == 3)
        floatRange.append(QJsonObject{{QStringLiteral("from_value"), minimum}, {QStringLiteral("to_value"), maximum},
                                      {QStringLiteral("step"), 0.0}});
    if (hasRange && type == 2)
        intRange.append(QJsonObject{{QStringLiteral("from_value"), qint64(minimum)},
                                    {QStringLiteral("to_value"), qint64(maximum)}, {QStringLiteral("step"), 0}});
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("type"), type},
                       {QStringLiteral("description"), description},
                       {QStringLiteral("additional_constraints"), QString()},
                       {QStringLiteral("read_only"), readOnly},
                       {QStringLiteral("dynamic_typing"), false},
                       {QStringLiteral("floating_point_range"), floatRange},
                       {QStringLiteral("integer_range"), intRange}};
}

QJsonValue RosSimParam::plainValue(int type, const QJsonObject &o)
{
    // Codes outside 1..9 give a null value.
    if (type < 1 || type > 9)
        return QJsonValue();
    const QJsonValue v = o.value(QLatin1String(fieldOf[type]));
    switch (type) {
    case 1:
        return v.toBool();
    case 2:
        return integer(v);
    case 3:
        // A null double is a NaN, which JSON writes as null.
        return v.isNull() ? std::numeric_limits<double>::quiet_NaN() : v.toDouble();
    case 4:
        return v.toString();
    default:
        return convertArray(v, type);
    }
}

QString RosSimParam::set(const QJsonObject &o)
{
    // The checks run in this order, and the first failure's reason is returned; an empty string
    // means the write was accepted.
    if (readOnly)
        return QStringLiteral("Trying to set a read-only parameter: %1.").arg(name);
    const int newType = o.value(QLatin1String("type")).toInt();
    // The type must match exactly, so writing a double to an integer parameter fails even for a
    // whole number.
    if (newType != type)
        return QStringLiteral("Wrong parameter type, parameter {%1} is of type {%2}, setting it to {%3} is not allowed.")
            .arg(name, typeText(type), typeText(newType));
    QJsonValue v = plainValue(type, o);
    // Bounds are inclusive and checked before rounding, and integers are compared as doubles.
    if (hasRange && (type == 2 || type == 3) && (v.toDouble() < minimum || v.toDouble() > maximum))
        return QStringLiteral("Parameter {%1} doesn't comply with %2 range.")
            .arg(name, type == 2 ? QLatin1String("integer") : QLatin1String("floating point"));
    if (type == 2 && roundsTo > 0) {
        // Accepted, but the node keeps the nearest step (halves away from zero), within range.
        const qint64 written = integer(v);
        // With roundsTo 10, half is 5, so 14 keeps 10, 15 keeps 20 and -15 keeps -20. The result
        // is then clamped, so a range of 0..18 turns 15 into 18.
        const qint64 half = roundsTo / 2;
        qint64 kept = (written >= 0 ? (written + half) / roundsTo : -((-written + half) / roundsTo)) * roundsTo;
        if (hasRange)
            kept = qBound(qint64(minimum), kept, qint64(maximum));
        v = kept;
    }
    // value and the caches change only here, so a rejected write leaves the parameter as it was.
    value = v;
    refreshCache();
    return {};
}

void RosSimParam::refreshCache()
{
    // get_parameters and describe_parameters send these compact bytes directly, so they must be
    // rebuilt whenever the value or descriptor changes.
    cachedValue = valueObject();
    cachedDescriptor = descriptor();
    cachedValueJson = QJsonDocument(cachedValue).toJson(QJsonDocument::Compact);
    cachedDescriptorJson = QJsonDocument(cachedDescriptor).toJson(QJsonDocument::Compact);
}
