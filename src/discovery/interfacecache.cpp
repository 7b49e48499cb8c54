/*
 * Keeps one process-wide copy of the interface list together with its age, a signature of its
 * contents and a generation counter. interfaces() and generation() re-read the list once it is
 * older than MaxAgeMs, while refresh() always re-reads it. The generation only goes up when the
 * signature changes, so re-reading a list whose contents are the same leaves what readers computed
 * from it valid. byIndex and byName search the list after it has been refreshed if needed.
 */
#include "interfacecache.h"

#include <QElapsedTimer>

namespace {
struct Cache
{
    QList<QNetworkInterface> list;
    QElapsedTimer age;
    QList<quint64> signature;
    quint64 generation = 0;
};

// What the subnet rule and the facing-interface lookup read of the list: indexes, names,
// flags and IPv4 networks.
QList<quint64> signatureOf(const QList<QNetworkInterface> &list)
{
    QList<quint64> s;
    for (const QNetworkInterface &i : list) {
        // Each interface adds its index in the high 32 bits and its flags in the low bits, then a
        // mix of its name hashes. Each IPv4 entry adds its address shifted left by 8 with the
        // prefix length in the low byte, so a changed address or prefix changes the signature.
        // IPv6 entries are left out, so changes to them never raise the generation.
        s.append((quint64(quint32(i.index())) << 32) | quint32(i.flags().toInt()));
        s.append(qHash(i.name()) ^ (quint64(qHash(i.humanReadableName())) << 1));
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                s.append((quint64(e.ip().toIPv4Address()) << 8) | quint8(e.prefixLength()));
        }
    }
    return s;
}
Cache &cache()
{
    static Cache c;
    return c;
}
} // namespace

QList<QNetworkInterface> InterfaceCache::refresh()
{
    Cache &c = cache();
    c.list = QNetworkInterface::allInterfaces();
    c.age.start();
    QList<quint64> signature = signatureOf(c.list);
    if (signature != c.signature) {
        c.signature = std::move(signature);
        ++c.generation;
    }
    return c.list;
}

quint64 InterfaceCache::generation()
{
    Cache &c = cache();
    // An invalid timer means the list has never been read, so the first call reads it.
    if (!c.age.isValid() || c.age.elapsed() > MaxAgeMs)
        refresh();
    return c.generation;
}

QList<QNetworkInterface> InterfaceCache::interfaces()
{
    Cache &c = cache();
    if (!c.age.isValid() || c.age.elapsed() > MaxAgeMs)
        return refresh();
    return c.list;
}

QNetworkInterface InterfaceCache::byIndex(int index)
{
    // A non-positive index returns an invalid interface without reading the list; byName does the
    // same for an empty name.
    if (index > 0) {
        for (const QNetworkInterface &i : interfaces()) {
            if (i.index() == index)
                return i;
        }
    }
    return QNetworkInterface();
}

QNetworkInterface InterfaceCache::byName(const QString &name)
{
    if (!name.isEmpty()) {
        for (const QNetworkInterface &i : interfaces()) {
            if (i.name() == name)
                return i;
        }
    }
    return QNetworkInterface();
}
