// Winsock before anything that may bring windows.h in (Qt's own macros are not known yet).
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#endif

#include "udpporthub.h"

#include "linklogging.h"
#include "udplinkdevice.h"

#include <QHash>
#include <QNetworkDatagram>
#include <QNetworkInterface>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <climits>
#include <cstring>

namespace {
constexpr int kDatagramsPerRound = 256;
constexpr qint64 kMaxDatagram = 65536;

// Hubs by local port; the links own them, a hub leaves when its last link does.
QHash<quint16, std::weak_ptr<UdpPortHub>> &hubs()
{
    static QHash<quint16, std::weak_ptr<UdpPortHub>> all;
    return all;
}
} // namespace

std::shared_ptr<UdpPortHub> UdpPortHub::acquire(quint16 port, QString *error)
{
    if (port != 0) {
        if (std::shared_ptr<UdpPortHub> hub = hubs().value(port).lock())
            return hub;
    }
    std::shared_ptr<UdpPortHub> hub(new UdpPortHub);
    if (!hub->bind(port, error))
        return nullptr;
    if (port != 0)
        hubs().insert(port, hub);
    return hub;
}

UdpPortHub::~UdpPortHub()
{
    if (m_requestedPort != 0) {
        auto it = hubs().find(m_requestedPort);
        if (it != hubs().end() && it->expired())
            hubs().erase(it);
    }
    m_socket.close();
}

bool UdpPortHub::bind(quint16 port, QString *error)
{
    if (!m_socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error = m_socket.errorString();
        return false;
    }
    m_requestedPort = port;
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpPortHub::onReadyRead);
    return true;
}

void UdpPortHub::addLink(UdpLinkDevice *link)
{
    if (!m_links.contains(link))
        m_links.append(link);
    peersChanged();
}

void UdpPortHub::removeLink(UdpLinkDevice *link)
{
    m_links.removeAll(link);
    peersChanged();
}

void UdpPortHub::peersChanged()
{
    // The distinct devices the links of this port talk to.
    QHostAddress only;
    quint16 onlyPort = 0;
    int distinct = 0;
    for (const UdpLinkDevice *link : std::as_const(m_links)) {
        const QHostAddress a = link->peerAddress();
        const quint16 p = link->peerPort();
        if (a.isNull() || p == 0)
            continue;
        if (distinct == 0) {
            only = a;
            onlyPort = p;
            distinct = 1;
        } else if (!(a.isEqual(only) && p == onlyPort)) {
            distinct = 2;
            break;
        }
    }
    // A device on this machine's own address and this same port would make a connected
    // socket hear its own datagrams: such a link stays unconnected.
    if (distinct == 1 && QNetworkInterface::allAddresses().contains(only))
        distinct = 0;
    if (distinct == 1) {
        if (!m_connectedTo.isEqual(only) || m_connectedPort != onlyPort) {
            if (!systemConnect(only, onlyPort))
                systemDisconnect();
        }
    } else if (!m_connectedTo.isNull()) {
        systemDisconnect();
    }
}

bool UdpPortHub::systemConnect(const QHostAddress &address, quint16 port)
{
    const qintptr fd = m_socket.socketDescriptor();
    if (fd < 0 || address.protocol() != QAbstractSocket::IPv4Protocol)
        return false;
    sockaddr_in to;
    std::memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(address.toIPv4Address());
#ifdef Q_OS_WIN
    const bool ok = ::connect(SOCKET(fd), reinterpret_cast<const sockaddr *>(&to), int(sizeof to)) == 0;
#else
    const bool ok = ::connect(int(fd), reinterpret_cast<const sockaddr *>(&to), sizeof to) == 0;
#endif
    if (!ok) {
        qCWarning(lcLinkCodec) << "[UDP] cannot connect port" << localPort() << "to" << address.toString() << port;
        return false;
    }
    m_connectedTo = address;
    m_connectedPort = port;
    return true;
}

void UdpPortHub::systemDisconnect()
{
    const qintptr fd = m_socket.socketDescriptor();
    m_connectedTo.clear();
    m_connectedPort = 0;
    if (fd < 0)
        return;
#ifdef Q_OS_WIN
    // A zero address dissolves the association of a datagram socket.
    sockaddr_in none;
    std::memset(&none, 0, sizeof none);
    none.sin_family = AF_INET;
    ::connect(SOCKET(fd), reinterpret_cast<const sockaddr *>(&none), int(sizeof none));
#else
    sockaddr none;
    std::memset(&none, 0, sizeof none);
    none.sa_family = AF_UNSPEC;
    ::connect(int(fd), &none, sizeof none);
#endif
}

qint64 UdpPortHub::send(const char *data, qint64 size, const QHostAddress &to, quint16 port, QString *error)
{
#ifdef Q_OS_WIN
    // Winsock may refuse a destination on a connected datagram socket: send plainly to the
    // device it is connected to.
    if (port == m_connectedPort && to.isEqual(m_connectedTo) && size <= INT_MAX) {
        const int sent = ::send(SOCKET(m_socket.socketDescriptor()), data, int(size), 0);
        if (sent != SOCKET_ERROR)
            return sent;
        if (error)
            *error = QStringLiteral("send failed (%1)").arg(::WSAGetLastError());
        return -1;
    }
#endif
    const qint64 written = m_socket.writeDatagram(data, size, to, port);
    if (written < 0 && error)
        *error = m_socket.errorString();
    return written;
}

void UdpPortHub::onReadyRead()
{
    // Read until the socket has nothing more, without asking first: on a connected socket a
    // "port unreachable" report (a device not up yet) takes the place of a datagram, and
    // reading past it is what keeps the socket telling of the next one.
    bool reportSkipped = false;
    for (int i = 0; i < kDatagramsPerRound; ++i) {
        const QNetworkDatagram d = m_socket.receiveDatagram(kMaxDatagram);
        if (!d.isValid()) {
            // An ICMP report (port or host unreachable; a reset on Windows): read on past it,
            // once a round (the socket holds one report at a time).
            const QAbstractSocket::SocketError e = m_socket.error();
            if (!reportSkipped && (e == QAbstractSocket::ConnectionRefusedError
                                   || e == QAbstractSocket::RemoteHostClosedError || e == QAbstractSocket::NetworkError)) {
                reportSkipped = true;
                continue;
            }
            break;
        }
        const QHostAddress from = d.senderAddress();
        const int fromPort = d.senderPort();
        // Only to the links of the sender, as a connected socket keeps them; a copy of the list,
        // as a link may go away while it handles its data.
        const QList<UdpLinkDevice *> links = m_links;
        for (UdpLinkDevice *link : links) {
            if (m_links.contains(link) && link->peerPort() == fromPort && !link->peerAddress().isNull()
                && from.isEqual(link->peerAddress()))
                link->deliver(d.data());
        }
    }
}
