/*
 * Looks up items inside a bloc and canonicalises type names from a fixed table of sizes,
 * signedness and aliases. canonical first matches aliases in upper case, then canonical names
 * without regard to case. Any other name keeps its trimmed text with size 0.
 */
#include "protocolmodel.h"

// The first item whose name matches without regard to case wins. Null is returned when none
// matches.
ProtoItem *ProtoBloc::item(const QString &name)
{
    for (ProtoItem &it : items) {
        if (it.name.compare(name, Qt::CaseInsensitive) == 0)
            return &it;
    }
    return nullptr;
}

const ProtoItem *ProtoBloc::item(const QString &name) const
{
    // The cast only reuses the search, and the result is handed back as const.
    return const_cast<ProtoBloc *>(this)->item(name);
}

namespace ProtoTypes {

namespace {
struct TypeRow
{
    const char *canonical;
    int size;
    bool isSigned;
    bool isFloat;
    // Unused alias slots are null pointers, which the lookup skips.
    const char *aliases[6];
};

const TypeRow kTypes[] = {
    {"UInt8", 1, false, false, {"UINT8", "U8", "BYTE"}},
    {"Int8", 1, true, false, {"INT8", "I8", "CHAR"}},
    {"UInt16", 2, false, false, {"UINT16", "U16"}},
    {"Int16", 2, true, false, {"INT16", "I16"}},
    {"UInt32", 4, false, false, {"UINT32", "U32"}},
    {"Int32", 4, true, false, {"INT32", "I32"}},
    {"UInt64", 8, false, false, {"UINT64", "U64"}},
    {"Int64", 8, true, false, {"INT64", "I64"}},
    {"Float32", 4, true, true, {"FLOAT32", "FLOAT", "F32"}},
    {"BitField8", 1, false, false, {"BITFIELD8", "BF8", "BITFIELD", "BIT", "BITS"}},
    {"BitField16", 2, false, false, {"BITFIELD16", "BF16"}},
    {"BitField24", 3, false, false, {"BITFIELD24", "BF24"}},
    {"BitField32", 4, false, false, {"BITFIELD32", "BF32"}},
    {"String", -1, false, false, {"STRING", "STR"}},
};

TypeInfo infoOf(const TypeRow &row)
{
    TypeInfo info;
    info.name = QString::fromLatin1(row.canonical);
    info.size = row.size;
    info.isSigned = row.isSigned;
    info.isFloat = row.isFloat;
    return info;
}
} // namespace

TypeInfo canonical(const QString &typeName)
{
    const QString trimmed = typeName.trimmed();
    const QString upper = trimmed.toUpper();
    for (const TypeRow &row : kTypes) {
        for (const char *alias : row.aliases) {
            // " u16 " gives UInt16 with size 2, and "Uint8" matches the alias UINT8.
            if (alias && upper == QLatin1String(alias))
                return infoOf(row);
        }
    }
    for (const TypeRow &row : kTypes) {
        if (trimmed.compare(QLatin1String(row.canonical), Qt::CaseInsensitive) == 0)
            return infoOf(row);
    }
    // "Foo" stays "Foo" with size 0, unsigned and not float.
    TypeInfo info;
    info.name = trimmed;
    return info;
}

} // namespace ProtoTypes
