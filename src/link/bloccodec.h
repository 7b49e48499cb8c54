#pragma once

#include "protocolmodel.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QVariantMap>

// Bloc content to values and back, and item value setting with bit and range sub-names.
namespace BlocCodec {
// Decodes bloc content (the bytes after class and id). Never reads outside content.
QVariantMap decode(const ProtoBloc &bloc, QByteArrayView content);
// [L][class][id][content] from the given values, else the items' current values.
QByteArray encode(const ProtoBloc &bloc, const QVariantMap &values = QVariantMap());
// subName empty: the item's own value; else a single bit or a range of a bit field.
// Returns true when the value changed; the changes are appended to changes.
bool setValue(ProtoItem &item, const QString &subName, const QVariant &value, QList<ValueChange> *changes);
QVariant value(const ProtoItem &item, const QString &subName);
// Why the value cannot be written to the item (or to its bit or range subName), or an empty
// text when it can: a numeric item takes a number within the item's min/max whose raw form
// fits its type; a bit takes a boolean, 0/1 or on/off; a range an unsigned integer of its
// width; a dynamic array hexadecimal text. Strings take anything.
QString checkValue(const ProtoItem &item, const QString &subName, const QVariant &value);
}
