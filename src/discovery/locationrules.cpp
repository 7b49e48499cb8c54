/*
 * Rules for turning discovery sightings into device records: normalising USNs and beacon JSON,
 * merging a sighting's JSON into the stored device properties, choosing a device's location URL,
 * and matching IPv4 addresses to the PC's interfaces. Apart from the per-thread URL memo and the
 * shared interface list read by findInterfaceFor, each function works only on its arguments.
 * mergeDeviceProp relies on normalizeUsn, fixVideoAddresses and mergeKeysBounded. computeLocation
 * combines locationFromJson, locationFromHeader, isUnusableLocation and locationPort, and the last
 * three of these parse through parseLocationUrl.
 */
#include "locationrules.h"

#include "interfacecache.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonValue>
#include <QSet>
#include <QVariant>

namespace DiscoveryRules {

namespace {

QString valueText(const QJsonValue &v)
{
    // Other scalar values become text through QVariant, so the number 5 gives "5" and true gives
    // "true"; null and undefined give empty text.
    if (v.isString())
        return v.toString();
    if (v.isNull() || v.isUndefined())
        return QString();
    return v.toVariant().toString();
}

bool isBlank(const QJsonValue &v)
{
    // A blank value is one that is missing, null or empty as text; a stored 0 reads as "0" and
    // counts as present.
    return v.isNull() || v.isUndefined() || valueText(v).isEmpty();
}

void fillIfBlank(QJsonObject &target, const QJsonObject &json, const QString &key)
{
    const QJsonValue incoming = json.value(key);
    // A null or missing incoming value never overwrites, and a value already present in the target
    // is never replaced, so these keys keep their first non-blank value.
    if (incoming.isNull() || incoming.isUndefined())
        return;
    if (isBlank(target.value(key)))
        target.insert(key, incoming);
}

QString senderText(const QHostAddress &sender)
{
    return sender.toString();
}

} // namespace

QString normalizeUsn(const QString &text)
{
    // Worked on a view: at most one string is made, none when the text is already a key.
    QStringView s(text);
    // Example: "uuid:abc::urn:x" becomes "abc". The prefix test ignores case, and a "::" at
    // position 0 is not cut because pos must be above 0.
    if (s.startsWith(u"uuid:", Qt::CaseInsensitive))
        s = s.sliced(5);
    const qsizetype pos = s.indexOf(u"::");
    if (pos > 0)
        s = s.first(pos);
    s = s.trimmed();
    // An unchanged size means nothing was stripped, so the original string is returned without a
    // copy.
    return s.size() == text.size() ? text : s.toString();
}

QJsonObject normalizeBeacon(const QJsonObject &json)
{
    const QJsonValue video = json.value(QLatin1String("video"));
    // A non-empty "video" array wins; the rtsp_nodes form is only converted when "video" is
    // missing or empty.
    if (video.isArray() && !video.toArray().isEmpty())
        return json;
    const QJsonArray rtsp = json.value(QLatin1String("rtsp_nodes")).toArray();
    if (rtsp.isEmpty())
        return json;

    QJsonArray out;
    for (const QJsonValue &v : rtsp) {
        if (!v.isObject())
            continue;
        const QJsonObject node = v.toObject();
        const QJsonValue portValue = node.value(QLatin1String("port"));
        // The port must be a positive whole JSON number: 554 passes, while "554" as a string,
        // 554.5 and 0 are all skipped.
        if (!portValue.isDouble())
            continue;
        const double portNumber = portValue.toDouble();
        const int port = portValue.toInt();
        if (port <= 0 || double(port) != portNumber)
            continue;
        const QString whole = node.value(QLatin1String("name")).toString().trimmed();
        QString name = whole;
        // Example: "camera0_RtspServer" gives "camera0"; a name that is only the suffix, ignoring
        // case, falls back to the whole text.
        if (name.endsWith(QLatin1String("_RtspServer"), Qt::CaseInsensitive))
            name = name.left(name.size() - int(qstrlen("_RtspServer"))).trimmed();
        if (name.isEmpty())
            name = whole;
        if (name.isEmpty())
            continue;
        out.append(QJsonObject{{QStringLiteral("name"), name},
                               {QStringLiteral("protocol"), QStringLiteral("rtsp")},
                               {QStringLiteral("port"), port},
                               {QStringLiteral("address"), QStringLiteral("0.0.0.0")},
                               {QStringLiteral("video_path"), QStringLiteral("/video")}});
    }
    // If no node converts, the beacon is returned unchanged, rtsp_nodes included.
    if (out.isEmpty())
        return json;
    QJsonObject result = json;
    result.insert(QStringLiteral("video"), out);
    // http_nodes is dropped along with rtsp_nodes, so locationFromJson's http_nodes fallback no
    // longer applies to a converted beacon.
    result.remove(QStringLiteral("http_nodes"));
    result.remove(QStringLiteral("rtsp_nodes"));
    return result;
}

QJsonArray fixVideoAddresses(const QJsonArray &video)
{
    QJsonArray out;
    for (const QJsonValue &v : video) {
        if (v.isObject()) {
            QJsonObject o = v.toObject();
            const QJsonValue address = o.value(QLatin1String("address"));
            if (address.isString())
                o.insert(QStringLiteral("address"), address.toString().replace(QLatin1Char(','), QLatin1Char('.')));
            out.append(o);
        } else {
            out.append(v);
        }
    }
    return out;
}

QJsonObject mergeDeviceProp(const QJsonObject &current, QJsonObject json)
{
    // The incoming usn is normalised first, so a usn filled into a blank record is already in key
    // form.
    if (json.contains(QLatin1String("usn")))
        json.insert(QStringLiteral("usn"), normalizeUsn(valueText(json.value(QLatin1String("usn")))));

    QJsonObject merged = current;
    // These identity fields are filled only while blank; later sightings never replace them.
    for (const char *key : {"id", "host", "vendor", "model", "type"})
        fillIfBlank(merged, json, QString::fromLatin1(key));

    const QString version = valueText(json.value(QLatin1String("version"))).trimmed();
    // Unlike them, version follows the latest non-empty value seen.
    if (!version.isEmpty() && version != valueText(merged.value(QLatin1String("version"))).trimmed())
        merged.insert(QStringLiteral("version"), version);

    fillIfBlank(merged, json, QStringLiteral("usn"));
    fillIfBlank(merged, json, QStringLiteral("payload"));

    const QJsonValue video = json.value(QLatin1String("video"));
    if (video.isArray() && !video.toArray().isEmpty()) {
        const QJsonArray fixed = fixVideoAddresses(video.toArray());
        const QJsonValue cur = merged.value(QLatin1String("video"));
        // The stored array is replaced only when the fixed array differs from it; a missing or
        // empty incoming array leaves the stored streams in place.
        if (!cur.isArray() || cur.toArray() != fixed)
            merged.insert(QStringLiteral("video"), fixed);
    }
    const QJsonValue ground = json.value(QLatin1String("ground_nodes"));
    if (ground.isArray() && !ground.toArray().isEmpty()) {
        const QJsonValue cur = merged.value(QLatin1String("ground_nodes"));
        if (!cur.isArray() || cur.toArray() != ground.toArray())
            merged.insert(QStringLiteral("ground_nodes"), ground.toArray());
    }

    const QJsonValue attributes = json.value(QLatin1String("attributes"));
    if (attributes.isObject() && !attributes.toObject().isEmpty()) {
        const QJsonObject cur = merged.value(QLatin1String("attributes")).toObject();
        QJsonObject next = cur;
        mergeKeysBounded(next, attributes.toObject());
        // Attributes are also written when the stored value is not an object, so a non-object
        // value is replaced by one.
        if (next != cur || !merged.value(QLatin1String("attributes")).isObject())
            merged.insert(QStringLiteral("attributes"), next);
    }
    return merged;
}

void mergeKeysBounded(QJsonObject &target, const QJsonObject &incoming)
{
    static const QSet<QString> readKeys{
        QStringLiteral("usn"),          QStringLiteral("id"),         QStringLiteral("host"),
        QStringLiteral("vendor"),       QStringLiteral("version"),    QStringLiteral("model"),
        QStringLiteral("type"),         QStringLiteral("payload"),    QStringLiteral("video"),
        QStringLiteral("rtsp_nodes"),   QStringLiteral("http_nodes"), QStringLiteral("ground_nodes"),
        QStringLiteral("attributes"),   QStringLiteral("user.OfficialVersion")};
    for (auto it = incoming.begin(); it != incoming.end(); ++it) {
        // Once the target holds MaxAccumulatedKeys keys, new keys are dropped unless they are in
        // readKeys; keys already present are always updated.
        if (target.size() < MaxAccumulatedKeys || target.contains(it.key()) || readKeys.contains(it.key()))
            target.insert(it.key(), it.value());
    }
}

QUrl parseLocationUrl(const QString &text)
{
    // Every sighting re-reads its record's current location; the few texts involved come back
    // again and again, so their parsed form is remembered (bounded, per thread).
    thread_local QHash<QString, QUrl> memo;
    // The memo is keyed on the untrimmed text, and an empty or unparsable text is memoised as an
    // invalid URL too.
    const auto hit = memo.constFind(text);
    if (hit != memo.constEnd())
        return *hit;

    QString t = text.trimmed();
    QUrl url;
    if (!t.isEmpty()) {
        if (!t.contains(QLatin1String("://"), Qt::CaseInsensitive))
            t.prepend(QLatin1String("http://"));
        url = QUrl::fromUserInput(t);
        if (url.isValid() && url.scheme().isEmpty())
            url.setScheme(QStringLiteral("http"));
    }
    // At 4096 entries the memo is emptied whole before the new entry is stored.
    if (memo.size() >= 4096)
        memo.clear();
    memo.insert(text, url);
    return url;
}

bool isLocalHostName(const QString &host)
{
    const QString h = host.trimmed().toLower();
    // Only these three spellings count, after trimming and lower-casing; other 127.x addresses are
    // not treated as local here.
    return h == QLatin1String("localhost") || h == QLatin1String("127.0.0.1") || h == QLatin1String("::1");
}

bool isUnusableLocation(const QString &text)
{
    if (text.trimmed().isEmpty())
        return true;
    const QUrl url = parseLocationUrl(text);
    // A location is unusable when it is blank, does not parse, has no scheme, or names this
    // machine.
    return !url.isValid() || url.scheme().isEmpty() || isLocalHostName(url.host());
}

int locationPort(const QString &text)
{
    const QUrl url = parseLocationUrl(text);
    // The result is -1 both for an invalid URL and for one without an explicit port.
    return url.isValid() ? url.port(-1) : -1;
}

QString locationFromHeader(const QString &header, const QHostAddress &sender)
{
    const QUrl url = parseLocationUrl(header);
    if (!url.isValid())
        return QString();
    QString host = url.host();
    if (host.isEmpty() || isLocalHostName(host))
        host = senderText(sender);
    const int port = url.port(-1);
    if (port < 1)
        return QStringLiteral("http://%1").arg(host);
    return QStringLiteral("http://%1:%2").arg(host).arg(port);
}

QString locationFromJson(const QJsonObject &json, const QHostAddress &sender)
{
    QString http, rtsp, rtp, udp;
    const QJsonArray video = json.value(QLatin1String("video")).toArray();
    for (const QJsonValue &v : video) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        const QString protocol = o.value(QLatin1String("protocol")).toString().trimmed().toLower();
        // Only a JSON number counts as a port; a port written as a string reads as 0, and that
        // stream is skipped.
        const int port = o.value(QLatin1String("port")).toInt(0);
        // Some senders write the address with commas; read it as the dotted form.
        QString host = o.value(QLatin1String("address")).toString().trimmed().replace(QLatin1Char(','), QLatin1Char('.'));
        // A blank, wildcard or local address takes the sender's address; a null sender gives empty
        // text, and that stream is skipped.
        if (host.isEmpty() || host == QLatin1String("0.0.0.0") || host == QLatin1String("::") || isLocalHostName(host))
            host = senderText(sender);
        if (protocol.isEmpty() || port < 1 || host.isEmpty())
            continue;
        const QString url = QStringLiteral("%1://%2:%3").arg(protocol, host).arg(port);
        if (protocol == QLatin1String("http") || protocol == QLatin1String("https")) {
            if (http.isEmpty())
                http = url;
        } else if (protocol == QLatin1String("rtsp")) {
            if (rtsp.isEmpty())
                rtsp = url;
        } else if (protocol == QLatin1String("rtp")) {
            if (rtp.isEmpty())
                rtp = url;
        } else if (protocol == QLatin1String("udp")) {
            if (udp.isEmpty())
                udp = url;
        }
    }
    // The first stream of each kind is kept, and the kinds rank http/https, then rtsp, rtp and
    // udp; other protocols are ignored. Example: rtsp on 554 listed before http on 80 still yields
    // the http URL.
    for (const QString *u : {&http, &rtsp, &rtp, &udp}) {
        if (!u->isEmpty())
            return *u;
    }

    // Reached only when no video stream qualified. The node named camera0_HttpServer is preferred,
    // otherwise the first node, and the host is always the sender.
    const QJsonArray nodes = json.value(QLatin1String("http_nodes")).toArray();
    if (!nodes.isEmpty()) {
        QJsonObject chosen = nodes.first().toObject();
        for (const QJsonValue &v : nodes) {
            const QJsonObject o = v.toObject();
            if (o.value(QLatin1String("name")).toString() == QLatin1String("camera0_HttpServer")) {
                chosen = o;
                break;
            }
        }
        const int port = chosen.value(QLatin1String("port")).toInt(-1);
        if (port > 0)
            return QStringLiteral("http://%1:%2").arg(senderText(sender)).arg(port);
    }
    return QString();
}

QString computeLocation(const QString &current, const QString &header, const QJsonObject &json,
                        const QHostAddress &sender, int beaconPort)
{
    const QString fromJson = locationFromJson(json, sender);
    const QString fromHeader = locationFromHeader(header, sender);
    if (fromJson.isEmpty() && fromHeader.isEmpty())
        return current;
    if (!isUnusableLocation(current) && locationPort(current) != beaconPort)
        return current;
    // Between the two new candidates, the one from the JSON is preferred over the header.
    return fromJson.isEmpty() ? fromHeader : fromJson;
}

QString serverFromJson(const QJsonObject &json)
{
    const QString vendor = valueText(json.value(QLatin1String("vendor"))).trimmed();
    const QString version = valueText(json.value(QLatin1String("version"))).trimmed();
    if (vendor.isEmpty())
        return QString();
    // Example: vendor "X" with version "1.2" gives "X/1.2"; without a vendor the result is empty
    // even when a version is known.
    return version.isEmpty() ? vendor : vendor + QLatin1Char('/') + version;
}

bool entryContains(const QNetworkAddressEntry &entry, const QHostAddress &addr)
{
    if (entry.ip().protocol() != QAbstractSocket::IPv4Protocol || addr.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    const int prefix = entry.prefixLength();
    if (prefix < 0 || prefix > 32)
        return false;
    const quint32 mask = prefix == 0 ? 0u : (prefix == 32 ? 0xffffffffu : ~((1u << (32 - prefix)) - 1u));
    return (entry.ip().toIPv4Address() & mask) == (addr.toIPv4Address() & mask);
}

InterfaceView viewOf(const QNetworkInterface &iface)
{
    InterfaceView v;
    v.index = iface.index();
    v.up = iface.flags().testFlag(QNetworkInterface::IsUp);
    v.loopback = iface.flags().testFlag(QNetworkInterface::IsLoopBack);
    v.entries = iface.addressEntries();
    return v;
}

int bestInterfaceFor(const QList<InterfaceView> &ifaces, const QHostAddress &address)
{
    if (address.protocol() != QAbstractSocket::IPv4Protocol)
        return -1;
    int best = -1;
    int bestPrefix = 0;
    for (int i = 0; i < ifaces.size(); ++i) {
        const InterfaceView &v = ifaces.at(i);
        // Down and loopback interfaces are skipped. The longest matching prefix wins, a tie keeps
        // the earlier interface, and a /0 entry never matches; the result is an index into ifaces,
        // or -1.
        if (!v.up || v.loopback)
            continue;
        for (const QNetworkAddressEntry &e : v.entries) {
            const int prefix = e.prefixLength();
            if (prefix < 1 || prefix > 32 || !entryContains(e, address))
                continue;
            if (prefix > bestPrefix) {
                bestPrefix = prefix;
                best = i;
            }
        }
    }
    return best;
}

QNetworkInterface findInterfaceFor(const QHostAddress &address)
{
    // The views are built from the same cached list that is indexed below, so the returned index
    // maps back to the matching interface.
    const QList<QNetworkInterface> all = InterfaceCache::interfaces();
    QList<InterfaceView> views;
    views.reserve(all.size());
    for (const QNetworkInterface &i : all)
        views.append(viewOf(i));
    const int best = bestInterfaceFor(views, address);
    return best < 0 ? QNetworkInterface() : all.at(best);
}

QHostAddress localAddressIn(const QList<QNetworkAddressEntry> &entries, const QHostAddress &peer)
{
    QHostAddress firstV4;
    for (const QNetworkAddressEntry &e : entries) {
        if (e.ip().protocol() != QAbstractSocket::IPv4Protocol)
            continue;
        // The address whose network contains the peer is preferred, otherwise the first IPv4
        // entry, otherwise a null address; a non-IPv4 peer never matches, so it gets the first
        // IPv4 entry.
        if (entryContains(e, peer))
            return e.ip();
        if (firstV4.isNull())
            firstV4 = e.ip();
    }
    return firstV4;
}

QHostAddress localAddressOn(const QNetworkInterface &iface, const QHostAddress &peer)
{
    if (!iface.isValid())
        return QHostAddress();
    return localAddressIn(iface.addressEntries(), peer);
}

QString displayName(const QNetworkInterface &iface)
{
    const QString h = iface.humanReadableName();
    // The human-readable name is used, falling back to the system name when it is empty.
    return h.isEmpty() ? iface.name() : h;
}

} // namespace DiscoveryRules
