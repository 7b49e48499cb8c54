#include "ssdpdatagram.h"


namespace SsdpDatagram {

QString classify(const QString &firstLine)
{
    if (firstLine.startsWith(QLatin1String("HTTP/1.1"), Qt::CaseInsensitive))
        return QStringLiteral("RESPONSE");
    if (firstLine.startsWith(QLatin1String("NOTIFY *"), Qt::CaseInsensitive))
        return QStringLiteral("NOTIFY");
    if (firstLine.startsWith(QLatin1String("M-SEARCH *"), Qt::CaseInsensitive))
        return QStringLiteral("M-SEARCH");
    return QStringLiteral("UNKNOWN");
}

namespace {
// The Latin-1 characters QString::trimmed() removes.
bool isLatin1Space(char c)
{
    const uchar u = uchar(c);
    return u == ' ' || (u >= '\t' && u <= '\r') || u == 0x85 || u == 0xa0;
}

QByteArrayView trimmedLatin1(QByteArrayView v)
{
    qsizetype begin = 0;
    qsizetype end = v.size();
    while (begin < end && isLatin1Space(v[begin]))
        ++begin;
    while (end > begin && isLatin1Space(v[end - 1]))
        --end;
    return v.sliced(begin, end - begin);
}
} // namespace

QMap<QString, QString> parseDatagram(QByteArrayView payload)
{
    QMap<QString, QString> map;
    if (payload.isEmpty())
        return map;

    // Lines are trimmed and split as bytes (Latin-1), so each name and value is made into a
    // string once: thousands of answers a second pass through here.
    qsizetype start = 0;
    bool first = true;
    int headerLines = 0;
    while (start <= payload.size() && headerLines < MaxHeaderLines) {
        qsizetype end = payload.indexOf('\n', start);
        if (end < 0)
            end = payload.size();
        const QByteArrayView line = trimmedLatin1(payload.sliced(start, end - start));
        if (first) {
            map.insert(QStringLiteral("FIRST-LINE"), QString::fromLatin1(line));
            first = false;
        } else if (!line.isEmpty()) {
            ++headerLines;
            // "name: value" as ^\s*([^:]+)\s*:\s*(.+?)\s*$ reads it: the name is everything
            // before the first colon (spaces before the colon included) and must not be empty;
            // the line is trimmed, so anything after the colon leaves a non-empty value.
            const qsizetype colon = line.indexOf(':');
            if (colon > 0 && colon + 1 < line.size())
                map.insert(QString::fromLatin1(line.first(colon)).toUpper(),
                           QString::fromLatin1(trimmedLatin1(line.sliced(colon + 1))));
        }
        start = end + 1;
    }
    map.insert(QStringLiteral("TYPE"), classify(map.value(QStringLiteral("FIRST-LINE"))));
    return map;
}

QByteArray buildSearch(const QString &st, int mx)
{
    const int clamped = qBound(1, mx, 5);
    QByteArray d;
    d += "M-SEARCH * HTTP/1.1\r\n";
    d += "HOST: 239.255.255.250:1900\r\n";
    d += "MAN: \"ssdp:discover\"\r\n";
    d += "MX: " + QByteArray::number(clamped) + "\r\n";
    d += "ST: " + st.toUtf8() + "\r\n";
    d += "USER-AGENT: Aerodeck\r\n";
    d += "\r\n";
    return d;
}

bool passesFilter(const QMap<QString, QString> &headers, const QString &filterKey, const QString &filterValue)
{
    if (filterKey.isEmpty())
        return true;
    const QString value = headers.value(filterKey);
    if (value.isEmpty())
        return false;
    return filterValue.isEmpty() || value.contains(filterValue, Qt::CaseInsensitive);
}

} // namespace SsdpDatagram
