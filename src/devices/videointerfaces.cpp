/*
 * Turns a device's advertised streams and its manually added cameras into "label|URL" entries, and
 * holds the rules for adding a manual camera. buildVideoInterfaces reads the objects of deviceProp
 * "video", puts the device address in place of placeholder hosts, builds a URL per protocol and
 * then appends the kv "manualVideo" entries, skipping entries it has already added. labelOf, urlOf
 * and protocolOf split such entries again at the first "|". normalizeCameraType,
 * isSupportedCameraType, buildCameraUrl, uniqueCameraName and containsCamera serve a new manual
 * camera, and each call stands alone.
 */
#include "videointerfaces.h"

#include <QSet>
#include <QUrl>

namespace VideoInterfaces {

namespace {

bool isLocalPlaceholder(const QString &host)
{
    return host.isEmpty() || host == QLatin1String("0.0.0.0") || host == QLatin1String("127.0.0.1")
        || host == QLatin1String("::") || host == QLatin1String("::1");
}

// An entry is "label|URL": a "|" inside the label shows as a broken bar, one inside the URL is
// percent-encoded (the same URL), so the entry always splits at its only "|".
QString entryOf(QString label, QString url)
{
    label.replace(QLatin1Char('|'), QChar(0x00A6));
    url.replace(QLatin1Char('|'), QLatin1String("%7C"));
    return label + QLatin1Char('|') + url;
}

int readPort(const QJsonValue &v)
{
    // A port given as text is trimmed and parsed; text that is not a number parses to 0, which the
    // caller rejects as a port below 1.
    if (v.isString())
        return v.toString().trimmed().toInt();
    return v.toInt();
}

} // namespace

QStringList buildVideoInterfaces(const QString &deviceAddress, const QJsonObject &deviceProp,
                                 const QJsonObject &kv)
{
    QStringList out;
    QSet<QString> seen;
    // A duplicate is a whole entry, label and URL together, so the same URL under two different
    // labels is kept twice.
    auto add = [&](const QString &entry) {
        if (!seen.contains(entry)) {
            seen.insert(entry);
            out.append(entry);
        }
    };

    const QJsonArray video = deviceProp.value(QLatin1String("video")).toArray();
    for (const QJsonValue &v : video) {
        if (!v.isObject())
            continue;
        const QJsonObject o = v.toObject();
        const QString protocol = o.value(QLatin1String("protocol")).toString().trimmed().toLower();
        const int port = readPort(o.value(QLatin1String("port")));
        // A stream without a protocol or with a port below 1 cannot form a URL and is left out.
        if (protocol.isEmpty() || port < 1)
            continue;
        QString path = o.value(QLatin1String("video_path")).toString().trimmed();
        // A missing or relative path gets a leading slash, so "video" becomes "/video" and ""
        // becomes "/".
        if (!path.startsWith(QLatin1Char('/')))
            path.prepend(QLatin1Char('/'));
        QString host = o.value(QLatin1String("address")).toString().trimmed();
        if (isLocalPlaceholder(host))
            host = deviceAddress;

        QString url;
        if (protocol == QLatin1String("rtsp"))
            url = QStringLiteral("rtsp://%1:%2%3").arg(host).arg(port).arg(path);
        else if (protocol == QLatin1String("rtp"))
            url = QStringLiteral("rtp://@%1:%2").arg(host).arg(port);
        else if (protocol == QLatin1String("udp"))
            url = QStringLiteral("udp://@%1:%2").arg(host).arg(port);
        else
            url = QStringLiteral("%1://%2:%3%4").arg(protocol, host).arg(port).arg(path);

        QString label = o.value(QLatin1String("name")).toString().trimmed();
        if (label.isEmpty())
            label = QStringLiteral("%1 %2").arg(protocol.toUpper(), path);
        add(entryOf(label, url));
    }

    const QJsonArray manual = kv.value(QLatin1String("manualVideo")).toArray();
    for (const QJsonValue &v : manual) {
        // A non-object entry yields an empty object and so an empty url, which is skipped; the
        // manual name is used untrimmed and may be empty.
        const QJsonObject o = v.toObject();
        const QString url = o.value(QLatin1String("url")).toString();
        if (url.isEmpty())
            continue;
        add(entryOf(o.value(QLatin1String("name")).toString(), url));
    }
    return out;
}

QString normalizeCameraType(const QString &type)
{
    const QString t = type.trimmed().toLower();
    // Only "av1" is folded; every other type is returned trimmed and lower-cased as it is.
    return t == QLatin1String("av1") ? QStringLiteral("av") : t;
}

bool isSupportedCameraType(const QString &type)
{
    static const QStringList supported = {
        QStringLiteral("rtsp"), QStringLiteral("http"), QStringLiteral("https"),
        QStringLiteral("rtp"),  QStringLiteral("udp"),  QStringLiteral("av"),
    };
    // The match is exact and case-sensitive, so an unnormalised " RTSP" is rejected.
    return supported.contains(type);
}

QString buildCameraUrl(const QString &type, const QString &addressOrUrl)
{
    QString value = addressOrUrl.trimmed();
    if (value.isEmpty())
        return {};
    const bool hasScheme = value.contains(QLatin1String("://"));
    if (!hasScheme && (type == QLatin1String("rtp") || type == QLatin1String("udp"))
        && value.startsWith(QLatin1Char('@')))
        value.remove(0, 1);
    if (!hasScheme)
        value = QStringLiteral("%1://%2").arg(type, value);

    // Tolerant parsing, as QUrl does by default: a space in the path is taken and encoded.
    QUrl url(value, QUrl::TolerantMode);
    if (url.scheme().isEmpty() || url.scheme().compare(type, Qt::CaseInsensitive) != 0)
        url.setScheme(type);
    if (!url.isValid() || url.host().isEmpty())
        return {};
    // Spaces are written as %20 in the returned text.
    return url.toString(QUrl::EncodeSpaces);
}

QString uniqueCameraName(const QString &wanted, const QString &type, const QJsonArray &cameras)
{
    QSet<QString> taken;
    for (const QJsonValue &v : cameras)
        taken.insert(v.toObject().value(QLatin1String("name")).toString());
    QString base = wanted.trimmed();
    if (base.isEmpty())
        base = QStringLiteral("manual_%1").arg(type);
    QString name = base;
    // Suffixes start at 2: if "cam" is taken the result is "cam_2", then "cam_3" if that is taken
    // too; names are compared exactly, case included.
    for (int n = 2; taken.contains(name); ++n)
        name = QStringLiteral("%1_%2").arg(base).arg(n);
    return name;
}

bool containsCamera(const QJsonArray &cameras, const QString &type, const QString &url)
{
    for (const QJsonValue &v : cameras) {
        const QJsonObject o = v.toObject();
        // A camera matches only when both type and URL are equal character for character, case
        // included.
        if (o.value(QLatin1String("type")).toString() == type
            && o.value(QLatin1String("url")).toString() == url)
            return true;
    }
    return false;
}

QString labelOf(const QString &entry)
{
    // The split is at the first "|"; entryOf leaves exactly one in every entry it builds. Text
    // without any "|" is all label.
    const int bar = entry.indexOf(QLatin1Char('|'));
    return bar < 0 ? entry : entry.left(bar);
}

QString urlOf(const QString &entry)
{
    const int bar = entry.indexOf(QLatin1Char('|'));
    return bar < 0 ? QString() : entry.mid(bar + 1);
}

QString protocolOf(const QString &entry)
{
    const QString url = urlOf(entry);
    const int sep = url.indexOf(QLatin1String("://"));
    // A URL without "://", or one that starts with it, gives an empty protocol.
    return sep <= 0 ? QString() : url.left(sep).toLower();
}

} // namespace VideoInterfaces
