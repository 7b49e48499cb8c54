/*
 * Turns description JSON into ProtoBloc values, tolerating numbers written as JSON numbers or as
 * strings. readBloc reads each item with readItem, which canonicalises its type and, for bit
 * fields, splits the bit list with readBits. Blocs named reqcmd get a single REQID item, and other
 * blocs have their "(0)"/"(N-1)" UInt8 pairs fused into dynamic arrays. autoLayoutBloc then
 * recomputes every offset and the bloc length, so it has to run last.
 */
#include "protocolloader.h"

#include "linklogging.h"

#include <QJsonArray>

#include <climits>
#include <cmath>

namespace {

// A JSON number as an integer, clamped, without an undefined conversion for huge or NaN values.
qint64 clampedInteger(double d)
{
    // NaN and infinities give 0. Finite values are truncated toward zero and kept within ±1e15, so
    // 2.7 gives 2, -3.9 gives -3 and 1e20 gives 1e15.
    if (!std::isfinite(d))
        return 0;
    return qint64(qBound(-1.0e15, std::trunc(d), 1.0e15));
}

double readNumber(const QJsonValue &v, double fallback)
{
    if (v.isDouble())
        return v.toDouble();
    // A string such as " 0.5 " is also accepted. An unparsable string falls back like a missing
    // value.
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return fallback;
}


// Bits are allocated consecutively from bit 0, each entry taking size bits. With a BitField8 and
// sizes 1, 3 and 10, this gives bit 0, range 1..3, and then range 4..7 because the last size is
// clamped to the 4 bits left. Entries beyond the width are ignored.
void readBits(ProtoItem &item, const QJsonValue &bitsValue)
{
    const int width = item.bitWidth();
    int next = 0;
    for (const QJsonObject &b : ProtocolLoader::objectsOf(bitsValue)) {
        if (next >= width)
            break;
        qint64 size = 1;
        const QJsonValue sv = b.value(QLatin1String("size"));
        if (sv.isDouble()) {
            size = clampedInteger(sv.toDouble());
        } else if (sv.isString()) {
            bool ok = false;
            // Base 0 accepts "0x" hex as well as decimal text. Unreadable text counts as one bit.
            size = sv.toString().trimmed().toLongLong(&ok, 0);
            if (!ok)
                size = 1;
        }
        if (size <= 0)
            size = 1;
        size = qMin<qint64>(size, width - next);
        const QString name = b.value(QLatin1String("name")).toString().trimmed();
        const QString description = b.value(QLatin1String("description")).toString().trimmed();
        if (size == 1)
            item.bits.append(ProtoBit{next, name, description});
        else
            item.ranges.append(ProtoRange{next, int(next + size - 1), name, description});
        next += int(size);
    }
}

ProtoItem readItem(const QJsonObject &o)
{
    ProtoItem item;
    item.name = o.value(QLatin1String("name")).toString().trimmed();
    item.description = o.value(QLatin1String("description")).toString().trimmed();
    item.unit = o.value(QLatin1String("unit")).toString().trimmed();
    const ProtoTypes::TypeInfo t = ProtoTypes::canonical(o.value(QLatin1String("type")).toString());
    item.type = t.name;
    item.typeSize = t.size;
    item.isSigned = t.isSigned;
    item.isFloat = t.isFloat;
    // Types not in the table stay as written, so an unknown "BitFieldX" name still counts as a bit
    // field, with width 8 because typeSize is 0.
    item.isBitField = item.type.startsWith(QLatin1String("BitField"), Qt::CaseInsensitive);
    item.isString = item.type.compare(QLatin1String("String"), Qt::CaseInsensitive) == 0;
    const QJsonValue off = o.value(QLatin1String("offset"));
    if (off.isDouble()) {
        item.offset = int(qBound(qint64(INT_MIN), clampedInteger(off.toDouble()), qint64(INT_MAX)));
    } else if (off.isString()) {
        const QString s = off.toString();
        // "N+k" marks an offset relative to a variable length N, and only k is kept. readBloc
        // later runs autoLayoutBloc, which resets these fields and every offset.
        const int n = s.indexOf(QLatin1String("N+"), 0, Qt::CaseInsensitive);
        if (n >= 0) {
            item.offsetIsNPlus = true;
            item.offsetNValue = s.mid(n + 2).trimmed().toInt();
        } else {
            item.offset = s.trimmed().toInt();
        }
    }
    item.scaling = readNumber(o.value(QLatin1String("scaling")), 1.0);
    item.minValue = readNumber(o.value(QLatin1String("min")), -1e9);
    item.maxValue = readNumber(o.value(QLatin1String("max")), 1e9);
    if (item.isBitField)
        readBits(item, o.value(QLatin1String("bit")));
    return item;
}

bool endsWithCi(const QString &s, const QString &suffix)
{
    return s.endsWith(suffix, Qt::CaseInsensitive);
}

ProtoItem requestItem()
{
    ProtoItem item;
    item.name = QStringLiteral("REQID");
    item.description = QStringLiteral("Requested bloc ID");
    item.type = QStringLiteral("UInt8");
    item.typeSize = 1;
    item.isDynamicArray = true;
    // The element type must be exactly "Uint8" for ProtoItem::isVariable to treat the item as
    // variable-length.
    item.elementType = QStringLiteral("Uint8");
    item.offset = 3;
    return item;
}

} // namespace

namespace ProtocolLoader {

qint64 readCode(const QJsonValue &v, bool *ok)
{
    *ok = false;
    if (v.isDouble()) {
        const double d = v.toDouble();
        // Only whole, finite numbers below 9e15 count, so 2.5 or NaN give ok false.
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) {
            *ok = true;
            return qint64(d);
        }
        return 0;
    }
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        // "0x40" parses as 64 and "64" as 64. Any other prefix goes to a base-10 parse, which sets
        // ok false on failure.
        if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            return s.mid(2).toLongLong(ok, 16);
        return s.toLongLong(ok, 10);
    }
    return 0;
}

QList<QJsonObject> objectsOf(const QJsonValue &v)
{
    QList<QJsonObject> out;
    if (v.isObject()) {
        out.append(v.toObject());
    } else if (v.isArray()) {
        const QJsonArray arr = v.toArray();
        for (const QJsonValue &e : arr) {
            if (e.isObject())
                out.append(e.toObject());
        }
    }
    return out;
}

ProtoBloc readBloc(quint8 classCode, const QString &name, const QString &set, const QJsonObject &def)
{
    ProtoBloc bloc;
    bloc.blocClass = classCode;
    bloc.name = name.trimmed();
    bloc.set = set;
    bloc.description = def.value(QLatin1String("description")).toString().trimmed();
    bool ok = false;
    const qint64 id = readCode(def.value(QLatin1String("id")), &ok);
    // An unreadable id becomes 0, and larger codes keep their low byte, so 0x140 gives 0x40.
    bloc.id = ok ? quint8(id & 0xFF) : 0;
    for (const QJsonObject &item : objectsOf(def.value(QLatin1String("item"))))
        bloc.items.append(readItem(item));
    // A bloc named reqcmd in any case has its file items discarded and replaced by the standard
    // REQID item, with no fusion.
    if (bloc.name.toLower() == QLatin1String("reqcmd")) {
        bloc.isRequest = true;
        bloc.items = {requestItem()};
    } else {
        fuseDynamicArrays(bloc);
    }
    autoLayoutBloc(bloc);
    return bloc;
}

ProtoBloc requestBloc(quint8 classCode)
{
    ProtoBloc req;
    req.blocClass = classCode;
    req.id = ProtoTypes::RequestBlocId;
    req.name = QStringLiteral("REQCMD");
    req.description = QStringLiteral("Request one or more bloc IDs");
    req.set = ProtoTypes::commandsSet();
    req.isRequest = true;
    req.items = {requestItem()};
    autoLayoutBloc(req);
    return req;
}

// Replaces each "name(0)" / "name(N-1)" pair of UInt8 items by one dynamic array at the end.
void fuseDynamicArrays(ProtoBloc &bloc)
{
    const QString first = QStringLiteral("(0)");
    const QString last = QStringLiteral("(N-1)");
    // Each pass finds and fuses one pair and then rescans from the start. The loop stops when no
    // pair is left.
    for (;;) {
        int a = -1;
        int b = -1;
        QString base;
        for (int i = 0; i < bloc.items.size() && a < 0; ++i) {
            const ProtoItem &x = bloc.items[i];
            const QString xn = x.name.trimmed();
            if (x.type != QLatin1String("UInt8") || x.isDynamicArray || !endsWithCi(xn, first))
                continue;
            const QString xb = xn.left(xn.size() - first.size()).trimmed();
            for (int j = 0; j < bloc.items.size(); ++j) {
                const ProtoItem &y = bloc.items[j];
                const QString yn = y.name.trimmed();
                if (j == i || y.type != QLatin1String("UInt8") || y.isDynamicArray || !endsWithCi(yn, last))
                    continue;
                if (yn.left(yn.size() - last.size()).trimmed().compare(xb, Qt::CaseInsensitive) == 0) {
                    a = i;
                    b = j;
                    base = xb;
                    break;
                }
            }
        }
        if (a < 0)
            return;
        // The higher index is removed first so that the lower one still points at the same item.
        // For pair indices 1 and 4, index 4 is removed and then index 1.
        bloc.items.removeAt(qMax(a, b));
        bloc.items.removeAt(qMin(a, b));
        ProtoItem dyn;
        dyn.name = base;
        dyn.type = QStringLiteral("UInt8");
        dyn.typeSize = 1;
        dyn.isDynamicArray = true;
        dyn.elementType = QStringLiteral("Uint8");
        dyn.description = QStringLiteral("Dynamic array of %1").arg(base);
        bloc.items.append(dyn);
    }
}

// The first content byte sits at offset 3, and each fixed item follows the previous one. UInt8,
// UInt16 and String get offsets 3, 4 and 6, with running at 3 and minLength at 5. Without the
// String, fixedLength would be 5.
void autoLayoutBloc(ProtoBloc &bloc)
{
    int running = 0;
    bool variableSeen = false;
    bloc.hasVariablePart = false;
    for (ProtoItem &item : bloc.items) {
        // An item placed after a variable one still gets 3 + running, which leaves out the
        // variable item's length.
        if (variableSeen) {
            qCWarning(lcLinkProtocol).noquote()
                << "[autoLayoutBloc] champ après un champ variable:" << item.name << "dans bloc" << bloc.name
                << "- placer les champs variables en dernier.";
        }
        item.offset = 3 + running;
        item.offsetIsNPlus = false;
        item.offsetNValue = 0;
        if (item.isVariable()) {
            variableSeen = true;
            bloc.hasVariablePart = true;
        } else if (item.typeSize > 0) {
            running += item.typeSize;
        }
    }
    if (bloc.hasVariablePart) {
        // The 2 added to the content bytes gives L as ProtoBloc defines fixedLength and minLength.
        bloc.minLength = running + 2;
        bloc.fixedLength = 0;
    } else {
        bloc.fixedLength = running + 2;
        bloc.minLength = 0;
    }
}

} // namespace ProtocolLoader
