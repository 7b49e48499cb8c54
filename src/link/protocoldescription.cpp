/*
 * Loads JSON protocol descriptions into one table of blocs keyed by class and id, plus indexes
 * from class names and from class, set and bloc name to that key. loadJson can be called for
 * several files; their classes and blocs add up, and a bloc with an already loaded class and id
 * replaces the earlier one. Lookups go by codes through bloc or by device, bloc and set names
 * through findBloc. The blocs hold the current item values: BlocCodec decodes received content,
 * applyDecoded and setItemValue write it back and report changes, and itemValue, propertyNames,
 * propertyValues and toJson read it.
 */
#include "protocoldescription.h"

#include "bloccodec.h"
#include "linklogging.h"
#include "protocolloader.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>

namespace {

// A longer file is read only up to this size.
constexpr qint64 MaxFileSize = 16 * 1024 * 1024;

quint16 keyOf(quint8 blocClass, quint8 id)
{
    // Class in the high byte, id in the low, so each pair has one key: class 2 id 5 gives 0x0205.
    return quint16((blocClass << 8) | id);
}

QString nameKey(quint8 blocClass, const QString &set, const QString &blocName)
{
    // Set and bloc name are trimmed and lower-cased, so lookups ignore case and padding: class 2,
    // set " Foo " and bloc "Bar" give 2, foo and bar joined by newlines.
    return QString::number(blocClass) + QLatin1Char('\n') + set.trimmed().toLower() + QLatin1Char('\n')
        + blocName.trimmed().toLower();
}

} // namespace

bool ProtocolDescription::loadFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcLinkProtocol).noquote() << "[AppOrlimProtocol] Cannot open file:" << path;
        return false;
    }
    // Only opening can fail here; reading and parsing are left to loadJson.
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
        qint64 code = ProtocolLoader::readCode(cls.value(QLatin1String("classCode")), &ok);
        // A missing, unreadable or out-of-range classCode falls back to class 0 instead of
        // skipping the class.
        if (!ok || code < 0 || code > 255)
            code = 0;
        const QString name = it.key().trimmed();
        // Codes are indexed by lower-cased name for lookups, while m_classNames keeps the trimmed
        // name as written, for display.
        m_classCodes.insert(name.toLower(), quint8(code));
        m_classNames.insert(quint8(code), name);
        // Only the commands and status sets are read; other keys of a class are ignored.
        parseSet(quint8(code), cls.value(ProtoTypes::commandsSet()), ProtoTypes::commandsSet());
        parseSet(quint8(code), cls.value(ProtoTypes::statusSet()), ProtoTypes::statusSet());
    }
    // Succeeds once both wrappers are objects, even when no class yields a bloc.
    return true;
}

void ProtocolDescription::parseSet(quint8 classCode, const QJsonValue &set, const QString &setName)
{
    if (!set.isObject())
        return;
    const QJsonObject blocs = set.toObject();
    for (auto it = blocs.begin(); it != blocs.end(); ++it) {
        // Each key of the set is a bloc name; its value goes through ProtocolLoader::objectsOf,
        // and every object it yields becomes a bloc.
        for (const QJsonObject &def : ProtocolLoader::objectsOf(it.value()))
            addBloc(ProtocolLoader::readBloc(classCode, it.key(), setName, def));
    }
}

void ProtocolDescription::addBloc(ProtoBloc bloc)
{
    const quint16 key = keyOf(bloc.blocClass, bloc.id);
    // The name index is written before the move, which leaves bloc unusable. An older name entry
    // for the same key stays in place, which is why findBloc checks what the key holds now.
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

int ProtocolDescription::classCodeOf(const QString &deviceName) const
{
    // A class name, or "device_<code>" for a class that is known.
    const QString device = deviceName.trimmed().toLower();
    // A class name is tried before the device_ form, so a class actually named like device_5 is
    // found by its name.
    if (auto it = m_classCodes.constFind(device); it != m_classCodes.constEnd())
        return it.value();
    if (device.startsWith(QLatin1String("device_"))) {
        bool ok = false;
        const int n = device.mid(7).toInt(&ok);
        // Example: Device_3 becomes device_3 and gives 3 only when class 3 was loaded; this
        // accepts the names deviceName makes up.
        if (ok && n >= 0 && n <= 255 && m_classNames.contains(quint8(n)))
            return n;
    }
    return -1;
}

ProtoBloc *ProtocolDescription::findBloc(const QString &deviceName, const QString &blocName, const QString &set)
{
    const int code = classCodeOf(deviceName);
    if (code < 0)
        return nullptr;
    const QString name = blocName.trimmed().toLower();
    // The request bloc is made on demand with ProtocolLoader::requestBloc, so a request can be
    // built for any known class even when its file has none; the const overload only returns one
    // that exists.
    if (name == QLatin1String("reqcmd")) {
        if (ProtoBloc *existing = bloc(quint8(code), ProtoTypes::RequestBlocId))
            return existing;
        addBloc(ProtocolLoader::requestBloc(quint8(code)));
        return bloc(quint8(code), ProtoTypes::RequestBlocId);
    }
    // Every other name goes through the const overload; the cast only restores access to a bloc
    // this object owns.
    return const_cast<ProtoBloc *>(std::as_const(*this).findBloc(deviceName, blocName, set));
}

const ProtoBloc *ProtocolDescription::findBloc(const QString &deviceName, const QString &blocName,
                                               const QString &set) const
{
    const int code = classCodeOf(deviceName);
    if (code < 0)
        return nullptr;
    const QString name = blocName.trimmed().toLower();
    if (name == QLatin1String("reqcmd")) {
        const ProtoBloc *b = bloc(quint8(code), ProtoTypes::RequestBlocId);
        return b;
    }
    QStringList sets;
    // With no set given, the commands set is searched before the status set, and the first match
    // wins.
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
    // The codes of the loaded classes; classes whose classCode fell back share code 0.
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
    // By class name only; unlike classCodeOf, a device_<code> name does not count here.
    return m_classCodes.contains(deviceName.trimmed().toLower());
}

QString ProtocolDescription::deviceName(quint8 blocClass) const
{
    const QString name = m_classNames.value(blocClass);
    // A class without a name reads as device_<code>, e.g. device_7, which classCodeOf maps back
    // only when that code was loaded.
    return name.isEmpty() ? QStringLiteral("device_%1").arg(blocClass) : name;
}

QString ProtocolDescription::categoryName(quint8 blocClass, quint8 id) const
{
    const ProtoBloc *b = bloc(blocClass, id);
    // Unknown and unnamed blocs read as bloc_<id>, e.g. bloc_12.
    return (b && !b->name.isEmpty()) ? b->name : QStringLiteral("bloc_%1").arg(id);
}

QStringList ProtocolDescription::propertyNames(const ProtoBloc &bloc)
{
    QStringList names;
    for (const ProtoItem &item : bloc.items) {
        // Each item's name comes first, then, for a bit field, its bits and then its ranges joined
        // with a dot: item flags with bit ready gives flags and flags.ready.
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
    // Values come in the same order as propertyNames, so LinkJson::valuesToJson can pair the two
    // by index.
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
    // The static form needs only the bloc, so PayloadWalk decodes with the bloc it already looked
    // up.
    return BlocCodec::decode(bloc, content);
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
    // An item name, or an item name and a bit or range name joined by ".".
    if (ProtoItem *item = b->item(name))
        return BlocCodec::setValue(*item, QString(), value, changes);
    // The whole name is tried first, so an item whose name holds a dot is still found. Otherwise
    // the name is split at its first dot: flags.ready gives item flags and part ready.
    const int dot = name.indexOf(QLatin1Char('.'));
    ProtoItem *item = dot < 0 ? nullptr : b->item(name.left(dot));
    return item && BlocCodec::setValue(*item, name.mid(dot + 1), value, changes);
}

QVariant ProtocolDescription::itemValue(quint8 blocClass, quint8 id, const QString &name) const
{
    const ProtoBloc *b = bloc(blocClass, id);
    if (!b)
        return QVariant();
    // A whole item gives its stored value as is; a dotted name asks BlocCodec for the bit or range
    // part, and a name that resolves to no item gives an invalid QVariant.
    if (const ProtoItem *item = b->item(name))
        return item->value;
    const int dot = name.indexOf(QLatin1Char('.'));
    const ProtoItem *item = dot < 0 ? nullptr : b->item(name.left(dot));
    return item ? BlocCodec::value(*item, name.mid(dot + 1)) : QVariant();
}

QString ProtocolDescription::checkItemValue(quint8 blocClass, quint8 id, const QString &name, const QVariant &value) const
{
    const ProtoBloc *b = bloc(blocClass, id);
    if (!b)
        return QStringLiteral("unknown bloc %1/%2").arg(blocClass).arg(id);
    if (const ProtoItem *item = b->item(name))
        return BlocCodec::checkValue(*item, QString(), value);
    const int dot = name.indexOf(QLatin1Char('.'));
    if (const ProtoItem *item = dot < 0 ? nullptr : b->item(name.left(dot)))
        return BlocCodec::checkValue(*item, name.mid(dot + 1), value);
    // Names resolve as in setItemValue; a name that matches nothing gives this text, naming the
    // bloc through categoryName.
    return QStringLiteral("no property %1 in %2").arg(name, categoryName(blocClass, id));
}

QByteArray ProtocolDescription::encodeBloc(quint8 blocClass, quint8 id, const QVariantMap &values) const
{
    const ProtoBloc *b = bloc(blocClass, id);
    if (!b) {
        // An unknown bloc gives an empty array after a warning.
        qCWarning(lcLinkProtocol).noquote() << "[encodeBloc] unknown bloc class" << blocClass << "id" << id;
        return QByteArray();
    }
    return encodeBloc(*b, values);
}

QByteArray ProtocolDescription::encodeBloc(const ProtoBloc &bloc, const QVariantMap &values)
{
    // The static form takes the bloc itself, so a caller already holding one skips the lookup.
    return BlocCodec::encode(bloc, values);
}

QJsonObject ProtocolDescription::toJson() const
{
    QJsonObject root;
    // Every loaded class gets a device_<code> entry first, even one without blocs.
    for (quint8 code : classCodes()) {
        QJsonObject device;
        device.insert(QStringLiteral("id"), int(code));
        root.insert(QStringLiteral("device_%1").arg(code), device);
    }
    for (auto it = m_blocs.constBegin(); it != m_blocs.constEnd(); ++it) {
        const ProtoBloc &b = it.value();
        const QString deviceKey = QStringLiteral("device_%1").arg(b.blocClass);
        // QJsonObject values are copies, so the device entry is read, changed and stored back for
        // each bloc.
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
            // Both bit lists are always present, and are empty for an item that is not a bit
            // field.
            p.insert(QStringLiteral("bitsSingle"), single);
            p.insert(QStringLiteral("bitsRange"), range);
            props.append(p);
        }
        QJsonObject bloc;
        bloc.insert(QStringLiteral("id"), int(b.id));
        bloc.insert(QStringLiteral("blocDescription"), b.description);
        bloc.insert(QStringLiteral("propertyNames"), props);
        // Blocs are keyed by name inside their device, next to its id.
        device.insert(b.name, bloc);
        root.insert(deviceKey, device);
    }
    return root;
}

QString ProtocolDescription::toJsonText() const
{
    // The same object as indented UTF-8 text.
    return QString::fromUtf8(QJsonDocument(toJson()).toJson(QJsonDocument::Indented));
}
