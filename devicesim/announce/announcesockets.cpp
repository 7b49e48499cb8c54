/*
 * Helpers for the announcers' UDP sockets. They find the interface that holds an address, open a
 * sender bound to that address whose multicast leaves only through that interface, and lift the
 * open-file limit for large fleets.
 */
#include "announcesockets.h"

#include <QNetworkProxy>
#include <QUdpSocket>

#include <sys/resource.h>

namespace AnnounceSockets {

QNetworkInterface interfaceHolding(const QHostAddress &address)
{
    // The interface list is read once, on the first call, and reused afterwards, so addresses
    // added to the host later are not found.
    static QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &i : all) {
        for (const QNetworkAddressEntry &e : i.addressEntries()) {
            if (e.ip() == address)
                return i;
        }
    }
    return QNetworkInterface();
}

QUdpSocket *boundSender(const QHostAddress &address, int ttl, QObject *parent, QString *error)
{
    const QNetworkInterface iface = interfaceHolding(address);
    if (!iface.isValid()) {
        if (error)
            *error = QStringLiteral("no interface holds %1").arg(address.toString());
        return nullptr;
    }
    auto *s = new QUdpSocket(parent);
    s->setProxy(QNetworkProxy::NoProxy);
    if (!s->bind(address, 0)) {
        if (error)
            *error = QStringLiteral("bind %1: %2").arg(address.toString(), s->errorString());
        delete s;
        return nullptr;
    }
    s->setMulticastInterface(iface);
    s->setSocketOption(QAbstractSocket::MulticastTtlOption, ttl);
    // With loopback off, listeners on this host do not receive the device's own multicast
    // datagrams.
    s->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 0);
    return s;
}

void raiseFileLimit()
{
    rlimit lim{};
    // Only the soft limit moves, and only when it is below the hard one; a failed call leaves the
    // limit as it was.
    if (getrlimit(RLIMIT_NOFILE, &lim) == 0 && lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        setrlimit(RLIMIT_NOFILE, &lim);
    }
}

} // namespace AnnounceSockets
