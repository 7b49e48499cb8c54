// Any datagram on the SSDP socket: header parsing, the provider's filter and the handler.
#include "locationrules.h"
#include "ssdpdatagram.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView payload(reinterpret_cast<const char *>(data), qsizetype(size));
    const QMap<QString, QString> headers = SsdpDatagram::parseDatagram(payload);
    // However many lines a datagram has, only the bounded number of headers is read (plus
    // "FIRST-LINE" and "TYPE").
    if (headers.size() > SsdpDatagram::MaxHeaderLines + 2)
        std::abort();
    SsdpDatagram::passesFilter(headers, QStringLiteral("SERVER"), QStringLiteral("ORLIM SOFT"));
    const QHostAddress sender(QStringLiteral("198.18.0.11"));
    const QString location = headers.value(QStringLiteral("LOCATION"));
    DiscoveryRules::normalizeUsn(headers.value(QStringLiteral("USN")));
    DiscoveryRules::computeLocation(QString(), location, QJsonObject(), sender);
    DiscoveryRules::isUnusableLocation(location);
    DiscoveryRules::locationPort(location);
    return 0;
}
