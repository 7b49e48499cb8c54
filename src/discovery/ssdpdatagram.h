#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QMap>
#include <QString>

// Pure SSDP datagram helpers: no sockets, no event loop.
namespace SsdpDatagram {

// Header lines read per datagram; later lines are ignored. A device's answer has about ten.
constexpr int MaxHeaderLines = 64;

// Header map of one datagram: upper-case names, trimmed values, plus "FIRST-LINE" and "TYPE"
// ("RESPONSE", "NOTIFY", "M-SEARCH" or "UNKNOWN"). Empty only for an empty payload. Only the
// first MaxHeaderLines non-empty lines after the first line are read.
QMap<QString, QString> parseDatagram(QByteArrayView payload);

// The first-line classification used for "TYPE".
QString classify(const QString &firstLine);

// The M-SEARCH request for st, with mx clamped to 1..5.
QByteArray buildSearch(const QString &st, int mx);

// Whether headers pass a filter: an empty key passes everything; otherwise the header must be
// non-empty and contain value (any letter case) unless value is empty.
bool passesFilter(const QMap<QString, QString> &headers, const QString &filterKey, const QString &filterValue);

} // namespace SsdpDatagram
