/*
 * Converts between the content bytes of a protocol bloc and per-item values, and checks and
 * applies writes to items. decode reads each item at its offset as a little-endian integer, a
 * float, UTF-8 text or raw bytes, and multiplies numbers by the item's scaling. encode does the
 * reverse and builds [L][class][id][content] from caller values or the items' current values.
 * setValue stores a value on an item, or on one bit or range of a bit field, and appends
 * ValueChange records for the item and for each bit or range that differs. checkValue gives the
 * reason a value would be refused, and value reads one back. The helpers in the anonymous
 * namespace handle byte order, truthiness, truncation and masks.
 */
#include "bloccodec.h"

#include <QRegularExpression>
#include <QStringList>

#include <cmath>
#include <cstring>
#include <limits>

namespace {

// Builds the value from the last byte back to the first, shifting left by 8 each step, so the
// first byte ends lowest. For example, bytes 0x34 0x12 with size 2 give 0x1234.
quint64 readLe(const char *p, int size)
{
    quint64 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(p[i]);
    return v;
}

// Stores the low size bytes of v, lowest first; bits above 8*size are dropped, so 0x1234 with size
// 1 writes only 0x34.
void writeLe(char *p, int size, quint64 v)
{
    for (int i = 0; i < size; ++i) {
        p[i] = char(v & 0xFF);
        v >>= 8;
    }
}

// A bool is taken as it is. Text is trimmed and lower-cased and counts only as "true", "on" or
// "1", so the text "2" or "yes" is false. Any other variant is true when it converts to a non-zero
// integer, so the integer 2 is true.
bool isTruthy(const QVariant &v)
{
    if (v.typeId() == QMetaType::Bool)
        return v.toBool();
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        const QString s = v.toString().trimmed().toLower();
        return s == QLatin1String("true") || s == QLatin1String("on") || s == QLatin1String("1");
    }
    bool ok = false;
    const qlonglong n = v.toLongLong(&ok);
    return ok && n != 0;
}

// Integer bits of a double, truncated toward zero, without undefined conversions.
quint64 truncatedBits(double d, bool unsignedType)
{
    // Infinity and NaN give no bits at all rather than an undefined conversion.
    if (!std::isfinite(d))
        return 0;
    d = std::trunc(d);
    constexpr double two63 = 9223372036854775808.0;
    // An unsigned value at or above 2^63 does not fit qint64: 2^63 is subtracted, the rest
    // converted, and the top bit added back. Values at or above 2^64 saturate to all ones.
    if (unsignedType && d >= two63) {
        if (d >= 2 * two63)
            return std::numeric_limits<quint64>::max();
        return quint64(d - two63) + (quint64(1) << 63);
    }
    // Signed values, and unsigned ones below 2^63, saturate to the qint64 range.
    if (d >= two63)
        return quint64(std::numeric_limits<qint64>::max());
    if (d < -two63)
        return quint64(std::numeric_limits<qint64>::min());
    // Going through qint64 gives two's-complement bits, so -1 becomes all ones and writeLe then
    // keeps 0xFF per byte of the item.
    return quint64(qint64(d));
}

QByteArray bytesOfDynamic(const QVariant &v)
{
    // A received dynamic array is kept as raw bytes; one set by a caller is hexadecimal text.
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return QByteArray::fromHex(v.toString().toLatin1());
}

// Bits numbered 64 or above are skipped. So are ranges that start outside 0..63 or end before they
// begin. With no change list nothing is computed.
void diffBits(const ProtoItem &item, quint64 before, quint64 after, QList<ValueChange> *changes)
{
    if (!changes)
        return;
    for (const ProtoBit &b : item.bits) {
        if (b.num >= 64)
            continue;
        const bool o = (before >> b.num) & 1;
        const bool n = (after >> b.num) & 1;
        if (o != n)
            changes->append(ValueChange{item.name, b.name, n});
    }
    for (const ProtoRange &r : item.ranges) {
        const int w = r.last - r.first + 1;
        if (r.first < 0 || r.first >= 64 || w <= 0)
            continue;
        // A width of 64 or more takes the whole word, which avoids a shift by 64. For example,
        // range 4..7 gives w=4 and mask 0xF; before 0x30 and after 0x50 give o=3 and n=5, so the
        // change is reported with 5.
        const quint64 mask = w >= 64 ? ~quint64(0) : ((quint64(1) << w) - 1);
        const quint64 o = (before >> r.first) & mask;
        const quint64 n = (after >> r.first) & mask;
        if (o != n)
            changes->append(ValueChange{item.name, r.name, qulonglong(n)});
    }
}

// The mask is returned even when ok is false, so callers must test ok first. For example, first=2
// and last=4 give w=3 and mask 0x7.
quint64 rangeMask(const ProtoRange &r, bool *ok)
{
    const int w = r.last - r.first + 1;
    *ok = r.first >= 0 && r.first < 64 && w > 0;
    return w >= 64 ? ~quint64(0) : ((quint64(1) << w) - 1);
}

} // namespace

namespace BlocCodec {

// Items are read in description order. Each is inserted under its name only when its bytes lie
// wholly inside content, so the map can lack items and the caller keeps their prior values.
QVariantMap decode(const ProtoBloc &bloc, QByteArrayView content)
{
    QVariantMap out;
    const qsizetype n = content.size();
    for (const ProtoItem &item : bloc.items) {
        // Item offsets count from the L byte; content starts after L, class and id, so offset 3 is
        // content byte 0.
        const qsizetype pos = item.offset - 3;
        const bool dynamicBytes = item.isDynamicArray && item.elementType == QLatin1String("Uint8");
        // A string or dynamic array ending the bloc may hold no bytes at all: that is an empty
        // value, not a missing one. Any other item past the end keeps its previous value.
        const bool variable = dynamicBytes || item.isString;
        // For example, with 5 content bytes, a Uint16 at offset 7 has pos 4 and left 1 and is
        // skipped below. A string at offset 8 has pos 5 == n and decodes as empty.
        if (pos < 0 || pos > n || (pos == n && !variable))
            continue;
        const char *p = content.data() + pos;
        const qsizetype left = n - pos;
        if (dynamicBytes) {
            // A variable item takes every byte from its offset to the end of content.
            out.insert(item.name, left > 0 ? QByteArray(p, left) : QByteArray(""));
        } else if (item.isString) {
            out.insert(item.name, left > 0 ? QString::fromUtf8(p, left) : QString(QLatin1String("")));
        } else if (item.isBitField) {
            // A bit field is kept as its raw unsigned bits, at least one byte wide, and is never
            // scaled.
            const int size = qMax(item.typeSize, 1);
            if (left < size)
                continue;
            out.insert(item.name, qulonglong(readLe(p, size)));
        } else if (item.typeSize > 0) {
            if (left < item.typeSize)
                continue;
            const quint64 raw = readLe(p, item.typeSize);
            double v = 0;
            if (item.isFloat) {
                // A float reads the low 32 bits of the raw value as an IEEE single.
                const quint32 bits = quint32(raw);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                v = double(f);
            } else if (item.isSigned) {
                // Sign extension: the left shift puts the item's top bit at bit 63 and the
                // arithmetic shift back spreads it. For example, Int16 raw 0xFFFE with shift 48
                // gives -2.
                const int shift = 64 - 8 * item.typeSize;
                v = double(qint64(raw << shift) >> shift);
            } else {
                v = double(raw);
            }
            // Scaling turns the raw number into engineering units: raw 250 with scaling 0.1 gives
            // 25.0.
            out.insert(item.name, v * item.scaling);
        }
    }
    return out;
}

// With a sub-name only bit fields qualify. The named bit or range is merged into the current raw
// value, and the merged whole value is then compared like a plain write.
bool setValue(ProtoItem &item, const QString &subName, const QVariant &value, QList<ValueChange> *changes)
{
    const QVariant before = item.value;
    QVariant after = value;
    if (!subName.isEmpty()) {
        if (!item.isBitField)
            return false;
        const quint64 current = item.value.toULongLong();
        quint64 next = current;
        bool found = false;
        for (const ProtoBit &bit : std::as_const(item.bits)) {
            if (bit.name.compare(subName, Qt::CaseInsensitive) != 0)
                continue;
            // A bit beyond the item's bitWidth or beyond 63 refuses the write and leaves the value
            // unchanged.
            if (bit.num < 0 || bit.num >= item.bitWidth() || bit.num >= 64)
                return false;
            next = isTruthy(value) ? (current | (quint64(1) << bit.num)) : (current & ~(quint64(1) << bit.num));
            found = true;
            break;
        }
        // Ranges are searched only when no bit matched, so a bit wins over a range of the same
        // name.
        for (int i = 0; !found && i < item.ranges.size(); ++i) {
            const ProtoRange &r = item.ranges.at(i);
            if (r.name.compare(subName, Qt::CaseInsensitive) != 0)
                continue;
            bool ok = false;
            const quint64 mask = rangeMask(r, &ok);
            if (!ok)
                return false;
            // Only the range's bits are replaced, and the value is masked to the range width
            // first. For example, current 0xFF, range 4..5 (mask 3) and value 1 give (0xFF &
            // ~0x30) | 0x10 = 0xDF; value 5 gives the same result.
            next = (current & ~(mask << r.first)) | ((value.toULongLong() & mask) << r.first);
            found = true;
        }
        if (!found)
            return false;
        after = qulonglong(next);
    }
    // An equal value, or a write of an invalid value onto an invalid one, reports no change and
    // appends nothing.
    if (before.isValid() && before == after)
        return false;
    if (!before.isValid() && !after.isValid())
        return false;
    item.value = after;
    if (changes) {
        // The whole-item change comes first with an empty sub-name, followed by one record per bit
        // or range that differs. A single-bit write thus yields at least two records.
        changes->append(ValueChange{item.name, QString(), after});
        if (item.isBitField)
            diffBits(item, before.toULongLong(), after.toULongLong(), changes);
    }
    return true;
}

namespace {

// The value as a number: a numeric variant, or text holding one (decimal, or 0x hexadecimal).
bool numberOf(const QVariant &v, double *out)
{
    // A bool counts as 1 or 0. Text is trimmed and read as unsigned hexadecimal after "0x",
    // otherwise as a decimal double; "0x1F" gives 31. Infinite or unparsable values are refused.
    switch (v.typeId()) {
    case QMetaType::Bool:
        *out = v.toBool() ? 1.0 : 0.0;
        return true;
    case QMetaType::QString:
    case QMetaType::QByteArray: {
        const QString t = v.toString().trimmed();
        bool ok = false;
        if (t.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
            const qulonglong n = t.mid(2).toULongLong(&ok, 16);
            *out = double(n);
        } else {
            *out = t.toDouble(&ok);
        }
        return ok && std::isfinite(*out);
    }
    default:
        break;
    }
    bool ok = false;
    *out = v.toDouble(&ok);
    return ok && std::isfinite(*out);
}

QString numberText(double d)
{
    return QString::number(d, 'g', 12);
}

// Lowest and highest raw value of an integer type of the given size.
void integerBounds(int size, bool isSigned, double *low, double *high)
{
    // The size is clamped to 1..8 bytes: size 2 gives -32768..32767 when signed and 0..65535 when
    // unsigned.
    const int bits = 8 * qBound(1, size, 8);
    if (isSigned) {
        *low = -std::ldexp(1.0, bits - 1);
        *high = std::ldexp(1.0, bits - 1) - 1.0;
    } else {
        *low = 0.0;
        *high = std::ldexp(1.0, bits) - 1.0;
    }
}

} // namespace

// Sub-names match bits before ranges, without regard to case, and are only allowed on bit fields.
QString checkValue(const ProtoItem &item, const QString &subName, const QVariant &value)
{
    if (!subName.isEmpty()) {
        if (!item.isBitField)
            return QStringLiteral("%1 has no bits").arg(item.name);
        for (const ProtoBit &bit : item.bits) {
            if (bit.name.compare(subName, Qt::CaseInsensitive) != 0)
                continue;
            if (value.typeId() == QMetaType::Bool)
                return QString();
            const QString t = value.toString().trimmed().toLower();
            static const QStringList words{QStringLiteral("0"), QStringLiteral("1"), QStringLiteral("true"),
                                           QStringLiteral("false"), QStringLiteral("on"), QStringLiteral("off")};
            if (words.contains(t))
                return QString();
            return QStringLiteral("%1 is not a bit value (0, 1, true, false, on, off)").arg(value.toString());
        }
        for (const ProtoRange &r : item.ranges) {
            if (r.name.compare(subName, Qt::CaseInsensitive) != 0)
                continue;
            double d = 0;
            if (!numberOf(value, &d))
                return QStringLiteral("%1 is not a number").arg(value.toString());
            // A range's maximum is 2^width-1, with the width clamped to 1..64. Range 0..2 allows
            // 0..7, so 3.5, -1 or 8 are refused.
            const double high = std::ldexp(1.0, qBound(1, r.last - r.first + 1, 64)) - 1.0;
            if (d != std::trunc(d) || d < 0 || d > high)
                return QStringLiteral("%1 does not fit %2 bits (0..%3)").arg(numberText(d)).arg(r.last - r.first + 1).arg(numberText(high));
            return QString();
        }
        return QStringLiteral("%1 has no bit or range %2").arg(item.name, subName);
    }
    if (item.isString)
        return QString();
    // A byte array is accepted as it is. Text, once trimmed and stripped of spaces, must be whole
    // pairs of hex digits; empty text has zero pairs and passes.
    if (item.isDynamicArray) {
        if (value.typeId() == QMetaType::QByteArray)
            return QString();
        const QString t = value.toString().trimmed().remove(QLatin1Char(' '));
        static const QRegularExpression hex(QStringLiteral("^([0-9A-Fa-f]{2})*$"));
        if (!hex.match(t).hasMatch())
            return QStringLiteral("%1 is not hexadecimal bytes").arg(value.toString());
        return QString();
    }
    if (item.typeSize <= 0)
        return QStringLiteral("%1 has an unknown type %2").arg(item.name, item.type);
    double d = 0;
    if (!numberOf(value, &d))
        return QStringLiteral("%1 is not a number").arg(value.toString());
    // The min/max bounds apply to the value in engineering units, before any scaling is undone.
    if (d < item.minValue || d > item.maxValue)
        return QStringLiteral("%1 is outside %2..%3").arg(numberText(d), numberText(item.minValue), numberText(item.maxValue));
    if (item.isFloat) {
        // The raw float is the value divided by a non-zero scaling; its magnitude must not exceed
        // the largest float.
        const double raw = item.scaling != 0.0 ? d / item.scaling : d;
        if (std::fabs(raw) > double(std::numeric_limits<float>::max()))
            return QStringLiteral("%1 does not fit %2").arg(numberText(d), item.type);
        return QString();
    }
    // Bit fields are never scaled. For example, with scaling 0.5 the value 3.3 gives raw 6.6,
    // which passes here; encode later truncates it to 6.
    const bool scaled = !item.isBitField && item.scaling != 0.0 && item.scaling != 1.0;
    const double raw = scaled ? d / item.scaling : d;
    double low = 0, high = 0;
    // A bit field is bounded as unsigned even when its item is marked signed.
    integerBounds(item.typeSize, item.isSigned && !item.isBitField, &low, &high);
    // A plain integer takes whole numbers only; a scaled one is truncated to its step.
    if (!scaled && raw != std::trunc(raw))
        return QStringLiteral("%1 is not a whole number for %2").arg(numberText(d), item.type);
    // For example, raw 256 is refused for a one-byte unsigned type, and -129 for a one-byte signed
    // one.
    if (std::trunc(raw) < low || std::trunc(raw) > high)
        return QStringLiteral("%1 does not fit %2").arg(numberText(d), item.type);
    return QString();
}

// With no sub-name the stored value is returned, which is invalid until something sets it. A bit
// gives a bool, and a bit number outside 0..63 reads as false. A range gives an unsigned number.
// An unknown sub-name or a non-bit-field gives an invalid variant.
QVariant value(const ProtoItem &item, const QString &subName)
{
    if (subName.isEmpty())
        return item.value;
    if (!item.isBitField)
        return QVariant();
    const quint64 current = item.value.toULongLong();
    for (const ProtoBit &bit : item.bits) {
        if (bit.name.compare(subName, Qt::CaseInsensitive) == 0)
            return bit.num >= 0 && bit.num < 64 ? bool((current >> bit.num) & 1) : false;
    }
    for (const ProtoRange &r : item.ranges) {
        if (r.name.compare(subName, Qt::CaseInsensitive) == 0) {
            bool ok = false;
            const quint64 mask = rangeMask(r, &ok);
            return ok ? QVariant(qulonglong((current >> r.first) & mask)) : QVariant();
        }
    }
    return QVariant();
}

QByteArray encode(const ProtoBloc &bloc, const QVariantMap &values)
{
    // A caller's entry, looked up by exact item name, takes precedence over the item's current
    // value.
    auto valueOf = [&values](const ProtoItem &item) {
        auto it = values.constFind(item.name);
        return it != values.constEnd() ? it.value() : item.value;
    };
    // A fixed bloc uses fixedLength. A variable one adds the byte sizes of its strings and Uint8
    // dynamic arrays to minLength, clamped to 3..255; for example, minLength 5 with "abc" gives 8.
    int length = bloc.fixedLength;
    if (bloc.hasVariablePart) {
        qsizetype total = bloc.minLength;
        for (const ProtoItem &item : bloc.items) {
            if (item.isString)
                total += valueOf(item).toString().toUtf8().size();
            else if (item.isDynamicArray && item.elementType == QLatin1String("Uint8"))
                total += bytesOfDynamic(valueOf(item)).size();
        }
        length = int(qBound(qsizetype(3), total, qsizetype(255)));
    }
    // L is one byte: a bloc longer than that cannot be expressed.
    length = qBound(2, length, 255);
    // The buffer holds class, id and content, length bytes in all. L is prepended at the end, so
    // it counts the bytes after itself. Bytes no item writes stay zero.
    QByteArray buffer(length, '\0');
    buffer[0] = char(bloc.blocClass);
    buffer[1] = char(bloc.id);
    char *const base = buffer.data();
    for (const ProtoItem &item : bloc.items) {
        // The buffer has no L byte yet, so an item sits at offset-1. Items that would overlap
        // class or id, or start past the end, are skipped.
        const int at = item.offset - 1;
        if (at < 2 || at >= length)
            continue;
        // Strings, byte arrays and bit fields are cut to the bytes left, so a long value never
        // overruns the buffer.
        const int room = length - at;
        const QVariant v = valueOf(item);
        if (item.isDynamicArray && item.elementType == QLatin1String("Uint8")) {
            const QByteArray bytes = bytesOfDynamic(v);
            std::memcpy(base + at, bytes.constData(), size_t(qMin<qsizetype>(bytes.size(), room)));
        } else if (item.isBitField) {
            const int size = qMin(qMax(item.typeSize, 1), room);
            writeLe(base + at, size, v.toULongLong());
        } else if (item.isString) {
            const QByteArray bytes = v.toString().toUtf8();
            std::memcpy(base + at, bytes.constData(), size_t(qMin<qsizetype>(bytes.size(), room)));
        } else if (item.typeSize > 0 && item.typeSize <= room) {
            double d = v.toDouble();
            // Dividing by the scaling undoes decode: 25.0 with scaling 0.1 gives raw 250.
            if (item.scaling != 0)
                d /= item.scaling;
            if (item.isFloat) {
                const float f = float(d);
                quint32 bits;
                std::memcpy(&bits, &f, sizeof bits);
                writeLe(base + at, 4, bits);
            } else {
                const bool unsignedType = !item.isSigned;
                // Truncation toward zero saturates at the 64-bit limits, and writeLe keeps the
                // type's low bytes. For example, -1 on a two-byte signed item writes 0xFF 0xFF.
                writeLe(base + at, item.typeSize, truncatedBits(d, unsignedType));
            }
        }
    }
    buffer.prepend(char(length));
    return buffer;
}

} // namespace BlocCodec
