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

QMap<QString, QString> parseDatagram(QByteArrayView payload)
{
    QMap<QString, QString> map;
    if (payload.isEmpty())
        return map;

    qsizetype start = 0;
    bool first = true;
    while (start <= payload.size()) {
        qsizetype end = payload.indexOf('\n', start);
        if (end < 0)
            end = payload.size();
        const QString line = QString::fromLatin1(payload.sliced(start, end - start)).trimmed();
        if (first) {
            map.insert(QStringLiteral("FIRST-LINE"), line);
            first = false;
        } else if (!line.isEmpty()) {
            // "name: value" as ^\s*([^:]+)\s*:\s*(.+?)\s*$ reads it: the name is everything
            // before the first colon (spaces before the colon included) and must not be empty;
            // the line is trimmed, so anything after the colon leaves a non-empty value.
            const qsizetype colon = line.indexOf(u':');
            if (colon > 0 && colon + 1 < line.size())
                map.insert(line.first(colon).toUpper(), line.sliced(colon + 1).trimmed());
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
