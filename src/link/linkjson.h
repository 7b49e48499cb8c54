#pragma once

#include <QByteArray>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

class ProtocolDescription;

namespace LinkJson {
// One value as compact JSON text: numbers as numbers, booleans as booleans, strings as
// strings, byte arrays (dynamic arrays) as lower-case hex text, invalid as null.
QByteArray valueToJson(const QVariant &value);
// {"name":value,...} in the given order.
QByteArray valuesToJson(const QStringList &names, const QVariantList &values);
// {"class":N,"id":N,"device":"..","category":"..","values":{...}} for one bloc's current values.
QByteArray blocToJson(const ProtocolDescription &description, quint8 blocClass, quint8 id);
}
