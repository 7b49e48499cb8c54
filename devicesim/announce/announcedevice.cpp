/*
 * Builds the datagrams a simulated device sends from one AnnouncedDevice value, with no sockets
 * involved: SSDP search answers and NOTIFY messages as HTTP-style text, and a compact JSON beacon.
 * Both SSDP forms point at the same description URL from location() and carry the same
 * vendor/version server text that the beacon reports as separate fields. wantsDevice decides
 * whether a search target should be answered at all. fleet and nextFleetAddress clone a base
 * device across consecutive IPv4 addresses, giving each copy a numbered usn and name.
 */
#include "announcedevice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

QString AnnouncedDevice::location() const
{
    return QStringLiteral("http://%1:%2/description.xml").arg(address.toString()).arg(httpPort);
}

namespace AnnounceMessages {

namespace {
// The same text the beacon's vendor and version give, so both sightings agree on it.
QByteArray serverText(const AnnouncedDevice &d)
{
    return d.vendor.toUtf8() + '/' + d.version.toUtf8();
}
} // namespace

QByteArray searchResponse(const AnnouncedDevice &d, const QString &st)
{
    // A search for ssdp:all, in any letter case, is answered with the device's own searchTarget.
    // Any other st is echoed back as given, in both ST and the USN suffix.
    const QByteArray target = st.compare(QLatin1String("ssdp:all"), Qt::CaseInsensitive) == 0
                                  ? d.searchTarget.toUtf8()
                                  : st.toUtf8();
    QByteArray out;
    out += "HTTP/1.1 200 OK\r\n";
    out += "CACHE-CONTROL: max-age=1800\r\n";
    out += "EXT:\r\n";
    out += "LOCATION: " + d.location().toUtf8() + "\r\n";
    out += "SERVER: " + serverText(d) + "\r\n";
    out += "ST: " + target + "\r\n";
    // The USN has the form uuid:<usn>::<target>, which matches the USN in notify whenever the
    // target equals searchTarget.
    out += "USN: uuid:" + d.usn.toUtf8() + "::" + target + "\r\n";
    out += "\r\n";
    return out;
}

QByteArray notify(const AnnouncedDevice &d, bool alive)
{
    QByteArray out;
    out += "NOTIFY * HTTP/1.1\r\n";
    out += "HOST: 239.255.255.250:1900\r\n";
    out += "CACHE-CONTROL: max-age=1800\r\n";
    out += "LOCATION: " + d.location().toUtf8() + "\r\n";
    out += "NT: " + d.searchTarget.toUtf8() + "\r\n";
    // The alive flag alone chooses between the announcement and the departure form; every other
    // header is the same for both.
    out += alive ? "NTS: ssdp:alive\r\n" : "NTS: ssdp:byebye\r\n";
    out += "SERVER: " + serverText(d) + "\r\n";
    out += "USN: uuid:" + d.usn.toUtf8() + "::" + d.searchTarget.toUtf8() + "\r\n";
    out += "\r\n";
    return out;
}

QByteArray beacon(const AnnouncedDevice &d)
{
    // The "uuid:" prefix is added here because the usn field stores the bare value.
    QJsonObject o{{QStringLiteral("usn"), QStringLiteral("uuid:") + d.usn},
                  {QStringLiteral("id"), d.name},
                  {QStringLiteral("vendor"), d.vendor},
                  {QStringLiteral("version"), d.version},
                  {QStringLiteral("model"), d.model},
                  {QStringLiteral("type"), d.type},
                  {QStringLiteral("host"), d.address.toString()}};
    // An rtspPort of 0 leaves out rtsp_nodes entirely, while http_nodes and ground_nodes are
    // always present.
    if (d.rtspPort > 0)
        o.insert(QStringLiteral("rtsp_nodes"),
                 QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("cam_RtspServer")},
                                        {QStringLiteral("port"), d.rtspPort}}});
    o.insert(QStringLiteral("http_nodes"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("camera0_HttpServer")},
                                    {QStringLiteral("port"), d.httpPort}}});
    o.insert(QStringLiteral("ground_nodes"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("controlStation_NetworkLayer")},
                                    {QStringLiteral("port"), d.linkPort}}});
    o.insert(QStringLiteral("attributes"), QJsonObject{{QStringLiteral("user.OfficialVersion"), d.officialVersion}});
    // The padding is a string of that many 'x' characters, used to make beacons of a chosen size.
    if (d.beaconPadding > 0)
        o.insert(QStringLiteral("payload"), QString(d.beaconPadding, QLatin1Char('x')));
    return QJsonDocument(o).toJson(QJsonDocument::Compact);
}

bool wantsDevice(const AnnouncedDevice &d, const QString &st)
{
    // The target is trimmed and then compared without regard to letter case, both against ssdp:all
    // and against the device's own target.
    const QString t = st.trimmed();
    return t.compare(QLatin1String("ssdp:all"), Qt::CaseInsensitive) == 0
           || t.compare(d.searchTarget, Qt::CaseInsensitive) == 0;
}

QHostAddress nextFleetAddress(const QHostAddress &a)
{
    quint32 v = a.toIPv4Address();
    do {
        ++v;
    } while ((v & 0xff) == 0 || (v & 0xff) == 0xff);
    return QHostAddress(v);
}

QList<AnnouncedDevice> fleet(const AnnouncedDevice &base, const QHostAddress &first, int count)
{
    QList<AnnouncedDevice> out;
    QHostAddress addr = first;
    for (int i = 0; i < count; ++i) {
        AnnouncedDevice d = base;
        d.address = addr;
        // The suffix is the 1-based index padded to four digits, so the third copy of usn "sim-a"
        // becomes "sim-a-0003". Indexes above 9999 get five digits.
        d.usn = QStringLiteral("%1-%2").arg(base.usn).arg(i + 1, 4, 10, QLatin1Char('0'));
        d.name = QStringLiteral("%1-%2").arg(base.name).arg(i + 1, 4, 10, QLatin1Char('0'));
        out.append(d);
        addr = nextFleetAddress(addr);
    }
    return out;
}

} // namespace AnnounceMessages
