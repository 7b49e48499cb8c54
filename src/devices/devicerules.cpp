/*
 * Stateless helpers that turn a device's USN, description JSON and addresses into row keys,
 * version strings, a UDP link address and a verdict on whether the device may be selected. Each
 * function reads only its arguments, and the current time is passed in rather than read, so the
 * same rules apply to live records and to stored snapshots. The selection functions are layered:
 * canSelect and canSelectSnapshot reduce to the refusal functions, and selectRefusalSnapshot
 * rebuilds its inputs from a stored snapshot and then calls selectRefusal.
 */
#include "devicerules.h"

#include <QJsonArray>
#include <QLocale>
#include <QRegularExpression>

namespace DeviceRules {

QString keyOf(const QString &usn)
{
    QString key = usn.trimmed();
    const int cut = key.indexOf(QLatin1String("::"));
    // The test is "cut > 0", so a "::" at index 0 is kept. For example, "  uuid:abc::urn:x " trims
    // to "uuid:abc::urn:x", is cut at 8 and becomes "uuid:abc", while "::x" stays "::x".
    if (cut > 0)
        key = key.left(cut);
    return key.trimmed();
}

QString firstDottedNumber(const QString &text)
{
    // The pattern needs at least one dot, so a bare "7" gives nothing. "FW v2.4.1-rc" gives
    // "2.4.1", and only the first match counts.
    static const QRegularExpression re(QStringLiteral("(\\d+(?:\\.\\d+)+)"));
    const QRegularExpressionMatch m = re.match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

QString deviceVersionFrom(const QJsonObject &deviceProp, const QString &server)
{
    // Descriptions give the version as text or as a JSON number (2.6); a number reads as its text.
    const QJsonValue version = deviceProp.value(QLatin1String("version"));
    // Shortest formatting keeps a JSON 2.6 as "2.6" instead of a long binary expansion. A missing
    // or non-text value reads as empty here and falls through to the SERVER text, where "Linux/5.4
    // UPnP/1.0" would give "5.4".
    const QString text = version.isDouble()
        ? QString::number(version.toDouble(), 'g', QLocale::FloatingPointShortest)
        : version.toString();
    const QString fromProp = firstDottedNumber(text);
    if (!fromProp.isEmpty())
        return fromProp;
    return firstDottedNumber(server);
}

QJsonValue officialVersionAttribute(const QJsonObject &deviceProp)
{
    static const QLatin1String key("user.OfficialVersion");
    const QJsonValue attrs = deviceProp.value(QLatin1String("attributes"));
    // The "attributes" object wins even when a top-level key exists too. Undefined lets callers
    // tell "not published" apart from a published null or false.
    if (attrs.isObject() && attrs.toObject().contains(key))
        return attrs.toObject().value(key);
    if (deviceProp.contains(key))
        return deviceProp.value(key);
    return QJsonValue(QJsonValue::Undefined);
}

// ok is dereferenced unconditionally and must not be null. It is set true first and cleared only
// on fall-through, so any nonzero number (0.5) reads true, while other texts, null, arrays and
// objects give false with ok false.
bool readBool(const QJsonValue &value, bool *ok)
{
    *ok = true;
    if (value.isBool())
        return value.toBool();
    if (value.isDouble())
        return value.toDouble() != 0.0;
    if (value.isString()) {
        const QString s = value.toString().trimmed().toLower();
        if (s == QLatin1String("true") || s == QLatin1String("1") || s == QLatin1String("yes"))
            return true;
        if (s == QLatin1String("false") || s == QLatin1String("0") || s == QLatin1String("no"))
            return false;
    }
    *ok = false;
    return false;
}

QString udpLinkAddress(const QString &address, const QJsonObject &deviceProp)
{
    if (address.isEmpty())
        return {};
    int port = 0;
    const QJsonArray nodes = deviceProp.value(QLatin1String("ground_nodes")).toArray();
    // Only the first node with that name is used: the break leaves the loop even when its port
    // turns out invalid, and later nodes are not tried.
    for (const QJsonValue &v : nodes) {
        const QJsonObject node = v.toObject();
        if (node.value(QLatin1String("name")).toString() != QLatin1String("controlStation_NetworkLayer"))
            continue;
        const QJsonValue p = node.value(QLatin1String("port"));
        port = p.isString() ? p.toString().trimmed().toInt() : p.toInt();
        break;
    }
    if (port < 1 || port > 65535)
        return {};
    return QStringLiteral("udp:%1:%2").arg(address).arg(port);
}

SelectRefusal selectRefusal(bool connected, bool hostSameSubnet, const QHostAddress &interfaceAddress,
                            const QHostAddress &srcAddress)
{
    // A device that is not connected is never refused. On the same subnet it is refused only when
    // the interface address equals the device's own source address. Off-subnet it is refused
    // whenever the PC has an address on the facing interface.
    if (!connected)
        return SelectRefusal::None;
    if (hostSameSubnet)
        return interfaceAddress != srcAddress ? SelectRefusal::None : SelectRefusal::OwnAddress;
    return interfaceAddress.isNull() ? SelectRefusal::None : SelectRefusal::OtherSubnet;
}

SelectRefusal selectRefusalSnapshot(const QJsonObject &snapshot, const QDateTime &now)
{
    const QDateTime updated = QDateTime::fromString(
        snapshot.value(QLatin1String("updateDateTime")).toString(), Qt::ISODateWithMs);
    // A missing or unparsable time counts as disconnected, and so as selectable. An update 1500 ms
    // before now is connected, one 2500 ms before is not. A timestamp after now gives a negative
    // span and also counts as connected.
    const bool connected = updated.isValid() && updated.msecsTo(now) <= 2000;
    return selectRefusal(connected, snapshot.value(QLatin1String("hostSameSubnet")).toBool(),
                         QHostAddress(snapshot.value(QLatin1String("interfaceAddress")).toString()),
                         QHostAddress(snapshot.value(QLatin1String("srcAddress")).toString()));
}

bool canSelect(bool connected, bool hostSameSubnet, const QHostAddress &interfaceAddress,
               const QHostAddress &srcAddress)
{
    return selectRefusal(connected, hostSameSubnet, interfaceAddress, srcAddress) == SelectRefusal::None;
}

bool canSelectSnapshot(const QJsonObject &snapshot, const QDateTime &now)
{
    return selectRefusalSnapshot(snapshot, now) == SelectRefusal::None;
}

bool reachableOnSameSubnet(const QJsonObject &json)
{
    const QJsonValue same = json.value(QLatin1String("hostSameSubnet"));
    // hostSameSubnet must be a real JSON true; a string "true" or a number does not count, unlike
    // readBool. Both addresses are trimmed before parsing.
    if (!same.isBool() || !same.toBool())
        return false;
    const QString iface = json.value(QLatin1String("interfaceAddress")).toString().trimmed();
    const QString src = json.value(QLatin1String("srcAddress")).toString().trimmed();
    return QHostAddress(iface) != QHostAddress(src);
}

} // namespace DeviceRules
