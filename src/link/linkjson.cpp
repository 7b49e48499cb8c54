/*
 * Writes protocol values as compact JSON text by hand, so names and values keep the order the
 * description gives them. Scalars are serialised through compact, because QJsonDocument only holds
 * an array or an object. blocToJson wraps one bloc's property names and current values with its
 * class, id, device and category names.
 */
#include "linkjson.h"

#include "protocoldescription.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace LinkJson {

namespace {
QByteArray compact(const QJsonValue &v)
{
    // Serialise through a one-element array, then strip the brackets.
    const QByteArray text = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    // For the string a, the document text is ["a"] and the result is "a", with JSON quoting and
    // escapes applied.
    return text.mid(1, text.size() - 2);
}
} // namespace

QByteArray valueToJson(const QVariant &value)
{
    if (!value.isValid() || value.isNull())
        return QByteArrayLiteral("null");
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::QByteArray:
        return compact(QString::fromLatin1(value.toByteArray().toHex()));
    case QMetaType::QString:
        return compact(value.toString());
    // Unsigned types go through toULongLong, so values above the signed 64-bit range keep their
    // digits.
    case QMetaType::ULongLong:
    case QMetaType::ULong:
    case QMetaType::UInt:
    case QMetaType::UShort:
    case QMetaType::UChar:
        return QByteArray::number(value.toULongLong());
    case QMetaType::LongLong:
    case QMetaType::Long:
    case QMetaType::Int:
    case QMetaType::Short:
    case QMetaType::SChar:
    case QMetaType::Char:
        return QByteArray::number(value.toLongLong());
    case QMetaType::Double:
    case QMetaType::Float:
        return compact(value.toDouble());
    default:
        break;
    }
    // Other types are written as a number when they convert to one, otherwise as their string
    // form.
    bool ok = false;
    const double d = value.toDouble(&ok);
    if (ok)
        return compact(d);
    return compact(value.toString());
}

QByteArray valuesToJson(const QStringList &names, const QVariantList &values)
{
    QByteArray out("{");
    for (int i = 0; i < names.size(); ++i) {
        if (i)
            out += ',';
        out += compact(names.at(i));
        out += ':';
        // A name with no value at its index is written as null.
        out += valueToJson(i < values.size() ? values.at(i) : QVariant());
    }
    out += '}';
    return out;
}

QByteArray blocToJson(const ProtocolDescription &description, quint8 blocClass, quint8 id)
{
    QByteArray out("{\"class\":");
    out += QByteArray::number(blocClass);
    out += ",\"id\":";
    out += QByteArray::number(id);
    out += ",\"device\":";
    out += compact(description.deviceName(blocClass));
    out += ",\"category\":";
    out += compact(description.categoryName(blocClass, id));
    out += ",\"values\":";
    out += valuesToJson(description.propertyNames(blocClass, id), description.propertyValues(blocClass, id));
    out += '}';
    return out;
}

} // namespace LinkJson
