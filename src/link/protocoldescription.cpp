#include "protocoldescription.h"

#include "linklogging.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QtEndian>

#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

quint16 keyOf(quint8 blocClass, quint8 id)
{
    return quint16((blocClass << 8) | id);
}

QString nameKey(quint8 blocClass, const QString &set, const QString &blocName)
{
    return QString::number(blocClass) + QLatin1Char('\n') + set.trimmed().toLower() + QLatin1Char('\n')
        + blocName.trimmed().toLower();
}

// A number, or a string in decimal or with a "0x" prefix; ok false when unreadable.
qint64 readCode(const QJsonValue &v, bool *ok)
{
    *ok = false;
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 9.0e15) {
            *ok = true;
            return qint64(d);
        }
        return 0;
    }
    if (v.isString()) {
        const QString s = v.toString().trimmed();
        if (s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive))
            return s.mid(2).toLongLong(ok, 16);
        return s.toLongLong(ok, 10);
    }
    return 0;
}

// A JSON number as an integer, clamped, without an undefined conversion for huge or NaN values.
qint64 clampedInteger(double d)
{
    if (!std::isfinite(d))
        return 0;
    return qint64(qBound(-1.0e15, std::trunc(d), 1.0e15));
}

double readNumber(const QJsonValue &v, double fallback)
{
    if (v.isDouble())
        return v.toDouble();
    if (v.isString()) {
        bool ok = false;
        const double d = v.toString().trimmed().toDouble(&ok);
        if (ok)
            return d;
    }
    return fallback;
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

void readBits(ProtoItem &item, const QJsonValue &bitsValue)
{
    const int width = item.bitWidth();
    int next = 0;
    for (const QJsonObject &b : objectsOf(bitsValue)) {
        if (next >= width)
            break;
        qint64 size = 1;
        const QJsonValue sv = b.value(QLatin1String("size"));
        if (sv.isDouble()) {
            size = clampedInteger(sv.toDouble());
        } else if (sv.isString()) {
            bool ok = false;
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
    item.isBitField = item.type.startsWith(QLatin1String("BitField"), Qt::CaseInsensitive);
    item.isString = item.type.compare(QLatin1String("String"), Qt::CaseInsensitive) == 0;
    const QJsonValue off = o.value(QLatin1String("offset"));
    if (off.isDouble()) {
        item.offset = int(qBound(qint64(INT_MIN), clampedInteger(off.toDouble()), qint64(INT_MAX)));
    } else if (off.isString()) {
        const QString s = off.toString();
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

// Replaces each "name(0)" / "name(N-1)" pair of UInt8 items by one dynamic array at the end.
void fuseDynamicArrays(ProtoBloc &bloc)
{
    const QString first = QStringLiteral("(0)");
    const QString last = QStringLiteral("(N-1)");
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

void autoLayoutBloc(ProtoBloc &bloc)
{
    int running = 0;
    bool variableSeen = false;
    bloc.hasVariablePart = false;
    for (ProtoItem &item : bloc.items) {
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
        bloc.minLength = running + 2;
        bloc.fixedLength = 0;
    } else {
        bloc.fixedLength = running + 2;
        bloc.minLength = 0;
    }
}

ProtoItem requestItem()
{
    ProtoItem item;
    item.name = QStringLiteral("REQID");
    item.description = QStringLiteral("Requested bloc ID");
    item.type = QStringLiteral("UInt8");
    item.typeSize = 1;
    item.isDynamicArray = true;
    item.elementType = QStringLiteral("Uint8");
    item.offset = 3;
    return item;
}

quint64 readLe(const char *p, int size)
{
    quint64 v = 0;
    for (int i = size - 1; i >= 0; --i)
        v = (v << 8) | quint8(p[i]);
    return v;
}

void writeLe(char *p, int size, quint64 v)
{
    for (int i = 0; i < size; ++i) {
        p[i] = char(v & 0xFF);
        v >>= 8;
    }
}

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
    if (!std::isfinite(d))
        return 0;
    d = std::trunc(d);
    constexpr double two63 = 9223372036854775808.0;
    if (unsignedType && d >= two63) {
        if (d >= 2 * two63)
            return std::numeric_limits<quint64>::max();
        return quint64(d - two63) + (quint64(1) << 63);
    }
    if (d >= two63)
        return quint64(std::numeric_limits<qint64>::max());
    if (d < -two63)
        return quint64(std::numeric_limits<qint64>::min());
    return quint64(qint64(d));
}

QByteArray bytesOfDynamic(const QVariant &v)
{
    // A received dynamic array is kept as raw bytes; one set by a caller is hexadecimal text.
    if (v.typeId() == QMetaType::QByteArray)
        return v.toByteArray();
    return QByteArray::fromHex(v.toString().toLatin1());
}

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
        const quint64 mask = w >= 64 ? ~quint64(0) : ((quint64(1) << w) - 1);
        const quint64 o = (before >> r.first) & mask;
        const quint64 n = (after >> r.first) & mask;
        if (o != n)
            changes->append(ValueChange{item.name, r.name, qulonglong(n)});
    }
}

} // namespace

bool ProtocolDescription::loadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcLinkProtocol).noquote() << "[AppOrlimProtocol] Cannot open file:" << path;
        return false;
    }
    return loadJson(file.read(MaxFileSize));
}

bool ProtocolDescription::loadJson(const QByteArray &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        qCWarning(lcLinkProtocol).noquote() << "[AppOrlimProtocol] JSON parse error:" << error.errorString();
        return false;
    }
    const QJsonValue protocol = doc.object().value(QLatin1String("protocol"));
    if (!protocol.isObject()) {
        qCWarning(lcLinkProtocol).noquote() << "[AppOrlimProtocol] Missing 'protocol' object.";
        return false;
    }
    const QJsonValue classes = protocol.toObject().value(QLatin1String("classes"));
    if (!classes.isObject()) {
        qCWarning(lcLinkProtocol).noquote() << "[AppOrlimProtocol] Missing 'classes' object inside 'protocol'.";
        return false;
    }
    const QJsonObject classesObject = classes.toObject();
    for (auto it = classesObject.begin(); it != classesObject.end(); ++it) {
        if (!it.value().isObject())
            continue;
        const QJsonObject cls = it.value().toObject();
        bool ok = false;
        qint64 code = readCode(cls.value(QLatin1String("classCode")), &ok);
        if (!ok || code < 0 || code > 255)
            code = 0;
        const QString name = it.key().trimmed();
        m_classCodes.insert(name.toLower(), quint8(code));
        m_classNames.insert(quint8(code), name);
        parseSet(quint8(code), cls.value(ProtoTypes::commandsSet()), ProtoTypes::commandsSet());
        parseSet(quint8(code), cls.value(ProtoTypes::statusSet()), ProtoTypes::statusSet());
    }
    return true;
}

void ProtocolDescription::parseSet(quint8 classCode, const QJsonValue &set, const QString &setName)
{
    if (!set.isObject())
        return;
    const QJsonObject blocs = set.toObject();
    for (auto it = blocs.begin(); it != blocs.end(); ++it) {
        for (const QJsonObject &def : objectsOf(it.value())) {
            ProtoBloc bloc;
            bloc.blocClass = classCode;
            bloc.name = it.key().trimmed();
            bloc.set = setName;
            bloc.description = def.value(QLatin1String("description")).toString().trimmed();
            bool ok = false;
            const qint64 id = readCode(def.value(QLatin1String("id")), &ok);
            bloc.id = ok ? quint8(id & 0xFF) : 0;
            for (const QJsonObject &item : objectsOf(def.value(QLatin1String("item"))))
                bloc.items.append(readItem(item));
            if (bloc.name.toLower() == QLatin1String("reqcmd")) {
                bloc.isRequest = true;
                bloc.items = {requestItem()};
            } else {
                fuseDynamicArrays(bloc);
            }
            autoLayoutBloc(bloc);
            addBloc(std::move(bloc));
        }
    }
}

void ProtocolDescription::addBloc(ProtoBloc bloc)
{
    const quint16 key = keyOf(bloc.blocClass, bloc.id);
    m_blocsByName.insert(nameKey(bloc.blocClass, bloc.set, bloc.name), key);
    m_blocs.insert(key, std::move(bloc));
}

bool ProtocolDescription::hasBloc(quint8 blocClass, quint8 id) const
{
    return m_blocs.contains(keyOf(blocClass, id));
}

ProtoBloc *ProtocolDescription::bloc(quint8 blocClass, quint8 id)
{
    auto it = m_blocs.find(keyOf(blocClass, id));
    return it == m_blocs.end() ? nullptr : &it.value();
}

const ProtoBloc *ProtocolDescription::bloc(quint8 blocClass, quint8 id) const
{
    auto it = m_blocs.constFind(keyOf(blocClass, id));
    return it == m_blocs.constEnd() ? nullptr : &it.value();
}

ProtoBloc *ProtocolDescription::findBloc(const QString &deviceName, const QString &blocName, const QString &set)
{
    const QString device = deviceName.trimmed().toLower();
    int code = -1;
    if (m_classCodes.contains(device)) {
        code = m_classCodes.value(device);
    } else if (device.startsWith(QLatin1String("device_"))) {
        bool ok = false;
        const int n = device.mid(7).toInt(&ok);
        if (ok && m_classNames.contains(quint8(n)) && n >= 0 && n <= 255)
            code = n;
    }
    if (code < 0)
        return nullptr;
    const QString name = blocName.trimmed().toLower();
    if (name == QLatin1String("reqcmd")) {
        if (ProtoBloc *existing = bloc(quint8(code), ProtoTypes::RequestBlocId))
            return existing;
        ProtoBloc req;
        req.blocClass = quint8(code);
        req.id = ProtoTypes::RequestBlocId;
        req.name = QStringLiteral("REQCMD");
        req.description = QStringLiteral("Request one or more bloc IDs");
        req.set = ProtoTypes::commandsSet();
        req.isRequest = true;
        req.items = {requestItem()};
        autoLayoutBloc(req);
        addBloc(req);
        return bloc(quint8(code), ProtoTypes::RequestBlocId);
    }
    return const_cast<ProtoBloc *>(std::as_const(*this).findBloc(deviceName, blocName, set));
}

const ProtoBloc *ProtocolDescription::findBloc(const QString &deviceName, const QString &blocName,
                                               const QString &set) const
{
    const QString device = deviceName.trimmed().toLower();
    int code = -1;
    if (m_classCodes.contains(device)) {
        code = m_classCodes.value(device);
    } else if (device.startsWith(QLatin1String("device_"))) {
        bool ok = false;
        const int n = device.mid(7).toInt(&ok);
        if (ok && n >= 0 && n <= 255 && m_classNames.contains(quint8(n)))
            code = n;
    }
    if (code < 0)
        return nullptr;
    const QString name = blocName.trimmed().toLower();
    if (name == QLatin1String("reqcmd")) {
        const ProtoBloc *b = bloc(quint8(code), ProtoTypes::RequestBlocId);
        return b;
    }
    QStringList sets;
    if (set.trimmed().isEmpty())
        sets = {ProtoTypes::commandsSet(), ProtoTypes::statusSet()};
    else
        sets = {set};
    for (const QString &s : std::as_const(sets)) {
        auto it = m_blocsByName.constFind(nameKey(quint8(code), s, name));
        if (it == m_blocsByName.constEnd())
            continue;
        const ProtoBloc *b = bloc(quint8(it.value() >> 8), quint8(it.value() & 0xFF));
        // A later file may have replaced the bloc under that (class, id) by another one.
        if (b && b->name.toLower() == name && b->set.compare(s.trimmed(), Qt::CaseInsensitive) == 0)
            return b;
    }
    return nullptr;
}

QList<quint8> ProtocolDescription::classCodes() const
{
    return m_classNames.keys();
}

QList<const ProtoBloc *> ProtocolDescription::blocs() const
{
    QList<const ProtoBloc *> out;
    for (auto it = m_blocs.constBegin(); it != m_blocs.constEnd(); ++it)
        out.append(&it.value());
    return out;
}

bool ProtocolDescription::hasClass(const QString &deviceName) const
{
    return m_classCodes.contains(deviceName.trimmed().toLower());
}

QString ProtocolDescription::deviceName(quint8 blocClass) const
{
    const QString name = m_classNames.value(blocClass);
    return name.isEmpty() ? QStringLiteral("device_%1").arg(blocClass) : name;
}

QString ProtocolDescription::categoryName(quint8 blocClass, quint8 id) const
{
    const ProtoBloc *b = bloc(blocClass, id);
    return (b && !b->name.isEmpty()) ? b->name : QStringLiteral("bloc_%1").arg(id);
}

QStringList ProtocolDescription::propertyNames(const ProtoBloc &bloc)
{
    QStringList names;
    for (const ProtoItem &item : bloc.items) {
        names.append(item.name);
        if (!item.isBitField)
            continue;
        for (const ProtoBit &b : item.bits)
            names.append(item.name + QLatin1Char('.') + b.name);
        for (const ProtoRange &r : item.ranges)
            names.append(item.name + QLatin1Char('.') + r.name);
    }
    return names;
}

QStringList ProtocolDescription::propertyNames(quint8 blocClass, quint8 id) const
{
    const ProtoBloc *b = bloc(blocClass, id);
    return b ? propertyNames(*b) : QStringList();
}

QVariantList ProtocolDescription::propertyValues(quint8 blocClass, quint8 id) const
{
    QVariantList values;
    const ProtoBloc *b = bloc(blocClass, id);
    if (!b)
        return values;
    for (const QString &name : propertyNames(*b))
        values.append(itemValue(blocClass, id, name));
    return values;
}

QVariantMap ProtocolDescription::decodeContent(quint8 blocClass, quint8 id, QByteArrayView content) const
{
    const ProtoBloc *b = bloc(blocClass, id);
    return b ? decodeContent(*b, content) : QVariantMap();
}

QVariantMap ProtocolDescription::decodeContent(const ProtoBloc &bloc, QByteArrayView content)
{
    QVariantMap out;
    const qsizetype n = content.size();
    for (const ProtoItem &item : bloc.items) {
        const qsizetype pos = item.offset - 3;
        if (pos < 0 || pos >= n)
            continue;
        const char *p = content.data() + pos;
        const qsizetype left = n - pos;
        if (item.isDynamicArray && item.elementType == QLatin1String("Uint8")) {
            out.insert(item.name, QByteArray(p, left));
        } else if (item.isString) {
            out.insert(item.name, QString::fromUtf8(p, left));
        } else if (item.isBitField) {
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
                const quint32 bits = quint32(raw);
                float f;
                std::memcpy(&f, &bits, sizeof f);
                v = double(f);
            } else if (item.isSigned) {
                const int shift = 64 - 8 * item.typeSize;
                v = double(qint64(raw << shift) >> shift);
            } else {
                v = double(raw);
            }
            out.insert(item.name, v * item.scaling);
        }
    }
    return out;
}

bool ProtocolDescription::applyDecoded(quint8 blocClass, quint8 id, const QVariantMap &values,
                                       QList<ValueChange> *changes)
{
    ProtoBloc *b = bloc(blocClass, id);
    if (!b)
        return false;
    bool any = false;
    // In layout order, so the changes come out in the bloc's own order.
    for (const ProtoItem &item : std::as_const(b->items)) {
        auto it = values.constFind(item.name);
        if (it != values.constEnd())
            any |= setItemValue(blocClass, id, item.name, it.value(), changes);
    }
    return any;
}

bool ProtocolDescription::setItemValue(quint8 blocClass, quint8 id, const QString &name, const QVariant &value,
                                       QList<ValueChange> *changes)
{
    ProtoBloc *b = bloc(blocClass, id);
    if (!b)
        return false;
    ProtoItem *item = b->item(name);
    QString sub;
    if (!item) {
        const int dot = name.indexOf(QLatin1Char('.'));
        if (dot < 0)
            return false;
        item = b->item(name.left(dot));
        sub = name.mid(dot + 1);
        if (!item)
            return false;
    }
    const QVariant before = item->value;
    QVariant after = value;
    if (!sub.isEmpty()) {
        if (!item->isBitField)
            return false;
        const quint64 current = item->value.toULongLong();
        quint64 next = current;
        bool found = false;
        for (const ProtoBit &bit : std::as_const(item->bits)) {
            if (bit.name.compare(sub, Qt::CaseInsensitive) != 0)
                continue;
            found = true;
            if (bit.num < 0 || bit.num >= item->bitWidth() || bit.num >= 64)
                return false;
            next = isTruthy(value) ? (current | (quint64(1) << bit.num)) : (current & ~(quint64(1) << bit.num));
            break;
        }
        if (!found) {
            for (const ProtoRange &r : std::as_const(item->ranges)) {
                if (r.name.compare(sub, Qt::CaseInsensitive) != 0)
                    continue;
                const int w = r.last - r.first + 1;
                if (r.first < 0 || r.first >= 64 || w <= 0)
                    return false;
                const quint64 mask = w >= 64 ? ~quint64(0) : ((quint64(1) << w) - 1);
                next = (current & ~(mask << r.first)) | ((value.toULongLong() & mask) << r.first);
                found = true;
                break;
            }
        }
        if (!found)
            return false;
        after = qulonglong(next);
    }
    if (before.isValid() && before == after)
        return false;
    if (!before.isValid() && !after.isValid())
        return false;
    item->value = after;
    if (changes) {
        changes->append(ValueChange{item->name, QString(), after});
        if (item->isBitField)
            diffBits(*item, before.toULongLong(), after.toULongLong(), changes);
    }
    return true;
}

QVariant ProtocolDescription::itemValue(quint8 blocClass, quint8 id, const QString &name) const
{
    const ProtoBloc *b = bloc(blocClass, id);
    if (!b)
        return QVariant();
    if (const ProtoItem *item = b->item(name))
        return item->value;
    const int dot = name.indexOf(QLatin1Char('.'));
    if (dot < 0)
        return QVariant();
    const ProtoItem *item = b->item(name.left(dot));
    if (!item || !item->isBitField)
        return QVariant();
    const QString sub = name.mid(dot + 1);
    const quint64 current = item->value.toULongLong();
    for (const ProtoBit &bit : item->bits) {
        if (bit.name.compare(sub, Qt::CaseInsensitive) == 0)
            return bit.num < 64 ? bool((current >> bit.num) & 1) : false;
    }
    for (const ProtoRange &r : item->ranges) {
        if (r.name.compare(sub, Qt::CaseInsensitive) == 0) {
            const int w = r.last - r.first + 1;
            if (r.first < 0 || r.first >= 64 || w <= 0)
                return QVariant();
            const quint64 mask = w >= 64 ? ~quint64(0) : ((quint64(1) << w) - 1);
            return qulonglong((current >> r.first) & mask);
        }
    }
    return QVariant();
}

QByteArray ProtocolDescription::encodeBloc(quint8 blocClass, quint8 id, const QVariantMap &values) const
{
    const ProtoBloc *b = bloc(blocClass, id);
    if (!b) {
        qCWarning(lcLinkProtocol).noquote() << "[encodeBloc] unknown bloc class" << blocClass << "id" << id;
        return QByteArray();
    }
    return encodeBloc(*b, values);
}

QByteArray ProtocolDescription::encodeBloc(const ProtoBloc &bloc, const QVariantMap &values)
{
    auto valueOf = [&values](const ProtoItem &item) {
        auto it = values.constFind(item.name);
        return it != values.constEnd() ? it.value() : item.value;
    };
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
    QByteArray buffer(length, '\0');
    buffer[0] = char(bloc.blocClass);
    buffer[1] = char(bloc.id);
    char *const base = buffer.data();
    for (const ProtoItem &item : bloc.items) {
        const int at = item.offset - 1;
        if (at < 2 || at >= length)
            continue;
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
            if (item.scaling != 0)
                d /= item.scaling;
            if (item.isFloat) {
                const float f = float(d);
                quint32 bits;
                std::memcpy(&bits, &f, sizeof bits);
                writeLe(base + at, 4, bits);
            } else {
                const bool unsignedType = !item.isSigned;
                writeLe(base + at, item.typeSize, truncatedBits(d, unsignedType));
            }
        }
    }
    buffer.prepend(char(length));
    return buffer;
}

QJsonObject ProtocolDescription::toJson() const
{
    QJsonObject root;
    for (quint8 code : classCodes()) {
        QJsonObject device;
        device.insert(QStringLiteral("id"), int(code));
        root.insert(QStringLiteral("device_%1").arg(code), device);
    }
    for (auto it = m_blocs.constBegin(); it != m_blocs.constEnd(); ++it) {
        const ProtoBloc &b = it.value();
        const QString deviceKey = QStringLiteral("device_%1").arg(b.blocClass);
        QJsonObject device = root.value(deviceKey).toObject();
        device.insert(QStringLiteral("id"), int(b.blocClass));
        QJsonArray props;
        for (const ProtoItem &item : b.items) {
            QJsonObject p;
            p.insert(QStringLiteral("name"), item.name);
            p.insert(QStringLiteral("type"), item.type);
            p.insert(QStringLiteral("offset"), item.offset);
            p.insert(QStringLiteral("offsetIsNPlus"), item.offsetIsNPlus);
            p.insert(QStringLiteral("offsetNValue"), item.offsetNValue);
            p.insert(QStringLiteral("scaling"), item.scaling);
            p.insert(QStringLiteral("unit"), item.unit);
            p.insert(QStringLiteral("isString"), item.isString);
            p.insert(QStringLiteral("isBitField"), item.isBitField);
            p.insert(QStringLiteral("isDynamicArray"), item.isDynamicArray);
            p.insert(QStringLiteral("minValue"), item.minValue);
            p.insert(QStringLiteral("maxValue"), item.maxValue);
            p.insert(QStringLiteral("description"), item.description);
            QJsonArray single;
            QJsonArray range;
            if (item.isBitField) {
                for (const ProtoBit &bit : item.bits)
                    single.append(QJsonObject{{QStringLiteral("num"), bit.num},
                                              {QStringLiteral("description"), bit.description}});
                for (const ProtoRange &r : item.ranges)
                    range.append(QJsonObject{{QStringLiteral("first"), r.first},
                                             {QStringLiteral("last"), r.last},
                                             {QStringLiteral("description"), r.description}});
            }
            p.insert(QStringLiteral("bitsSingle"), single);
            p.insert(QStringLiteral("bitsRange"), range);
            props.append(p);
        }
        QJsonObject bloc;
        bloc.insert(QStringLiteral("id"), int(b.id));
        bloc.insert(QStringLiteral("blocDescription"), b.description);
        bloc.insert(QStringLiteral("propertyNames"), props);
        device.insert(b.name, bloc);
        root.insert(deviceKey, device);
    }
    return root;
}

QString ProtocolDescription::toJsonText() const
{
    return QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Indented));
}
