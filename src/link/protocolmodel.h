#pragma once

#include <QList>
#include <QString>
#include <QVariant>
#include <QtGlobal>

// Value model of a protocol description: blocs of typed items, addressed by (class, id).

struct ProtoBit
{
    int num = 0;
    QString name;
    QString description;
};

struct ProtoRange
{
    int first = 0;
    int last = 0;
    QString name;
    QString description;
};

struct ProtoItem
{
    QString name;
    QString description;
    QString unit;
    QString type;          // canonical name ("UInt8" ... "String"), or the name as written
    int typeSize = 0;      // bytes; -1 for String, 0 for an unknown type
    bool isSigned = false;
    bool isFloat = false;
    int offset = 3;        // from the start of the bloc: the first content byte is offset 3
    bool offsetIsNPlus = false;
    int offsetNValue = 0;
    double scaling = 1.0;
    double minValue = -1e9;
    double maxValue = 1e9;
    bool isBitField = false;
    bool isString = false;
    bool isDynamicArray = false;
    QString elementType;   // "Uint8" for a dynamic array
    QList<ProtoBit> bits;
    QList<ProtoRange> ranges;
    QVariant value;

    bool isVariable() const { return isString || (isDynamicArray && elementType == QLatin1String("Uint8")) || typeSize < 0; }
    int bitWidth() const { return 8 * qMax(typeSize, 1); }
};

struct ProtoBloc
{
    quint8 blocClass = 0;
    quint8 id = 0;
    QString name;
    QString description;
    QString set;           // "Commands" or "Status"
    bool isRequest = false;
    QList<ProtoItem> items;
    bool hasVariablePart = false;
    int fixedLength = 2;   // L of a bloc without variable part
    int minLength = 0;     // L of the fixed part of a bloc with a variable part

    ProtoItem *item(const QString &name);
    const ProtoItem *item(const QString &name) const;
};

// One value change caused by setting an item: the item itself (subName empty) or one of its
// single bits or bit ranges.
struct ValueChange
{
    QString itemName;
    QString subName;
    QVariant value;
};

namespace ProtoTypes {
// Canonicalises a type name: aliases and canonical names map to the canonical name; any other
// name stays as written (trimmed) with size 0.
struct TypeInfo
{
    QString name;
    int size = 0;
    bool isSigned = false;
    bool isFloat = false;
};
TypeInfo canonical(const QString &typeName);

inline const QString commandsSet() { return QStringLiteral("Commands"); }
inline const QString statusSet() { return QStringLiteral("Status"); }
constexpr quint8 RequestBlocId = 0x40;
}
