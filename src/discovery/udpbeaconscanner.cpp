#include "udpbeaconscanner.h"

#include "beacondatagram.h"
#include "discoverylog.h"
#include "interfacecache.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QThread>
#include <QUdpSocket>

namespace {
constexpr int InterfaceCheckMs = 2000;
}

UdpBeaconScanner::UdpBeaconScanner(QObject *parent, quint16 port, const QHostAddress &group)
    : QObject(parent)
    , m_port(port)
    , m_group(group)
{
    connect(&m_interfaceTimer, &QTimer::timeout, this, &UdpBeaconScanner::onInterfaceTimer);
}

bool UdpBeaconScanner::groupIsMulticast() const
{
    return !m_group.isNull() && m_group.isMulticast();
}

quint16 UdpBeaconScanner::boundPort() const
{
    return m_socket ? m_socket->localPort() : 0;
}

bool UdpBeaconScanner::start()
{
    stop();
    m_socket = new QUdpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    connect(m_socket, &QUdpSocket::readyRead, this, &UdpBeaconScanner::onReadyRead);
    if (!m_socket->bind(QHostAddress::AnyIPv4, m_port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        qCWarning(lcBeacon) << "[UDP] bind IPv4 failed port" << m_port << ":" << m_socket->errorString();
        stop();
        return false;
    }
    // Sized like the SSDP finder's buffer: a burst of beacons must survive a busy event loop.
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferBytes);
    if (groupIsMulticast()) {
        m_socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 1);
        m_socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
        m_joined.clear();
        if (!refreshInterfaces()) {
            qCWarning(lcBeacon) << "[UDP] failed to join multicast group" << m_group.toString();
            stop();
            return false;
        }
        qCInfo(lcBeacon) << "[UDP] listening MULTICAST" << m_group.toString() << "on port" << m_port << "thread:"
                         << QThread::currentThread();
        m_interfaceTimer.start(InterfaceCheckMs);
        return true;
    }
    qCInfo(lcBeacon) << "[UDP] listening (unicast/broadcast) on port" << m_port << "thread:" << QThread::currentThread();
    m_interfaceTimer.stop();
    return true;
}

void UdpBeaconScanner::stop()
{
    m_interfaceTimer.stop();
    if (!m_socket)
        return;
    if (m_socket->state() == QAbstractSocket::BoundState && groupIsMulticast()) {
        for (const auto &entry : std::as_const(m_joined)) {
            if (!m_socket->leaveMulticastGroup(m_group, entry.second))
                qCWarning(lcBeacon) << "[UDP] leaveMulticastGroup failed on" << entry.second.humanReadableName() << ":"
                                    << m_socket->errorString();
        }
    }
    m_socket->close();
    m_socket->deleteLater();
    m_socket = nullptr;
    m_joined.clear();
}

bool UdpBeaconScanner::refreshInterfaces()
{
    if (!m_socket)
        return false;
    if (!groupIsMulticast())
        return true;
    QList<QPair<QHostAddress, QNetworkInterface>> wanted;
    for (const QNetworkInterface &iface : InterfaceCache::refresh()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        bool known = false;
        for (const auto &w : std::as_const(wanted))
            known = known || w.second.index() == iface.index();
        if (known)
            continue;
        for (const QNetworkAddressEntry &e : iface.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                wanted.append({e.ip(), iface});
                break;
            }
        }
    }
    auto wantedHas = [&wanted](int index) {
        for (const auto &w : wanted) {
            if (w.second.index() == index)
                return true;
        }
        return false;
    };
    for (auto it = m_joined.begin(); it != m_joined.end();) {
        if (wantedHas(it->second.index())) {
            ++it;
            continue;
        }
        if (!m_socket->leaveMulticastGroup(m_group, it->second))
            qCWarning(lcBeacon) << "[UDP] leaveMulticastGroup failed on" << it->second.humanReadableName() << ":"
                                << m_socket->errorString();
        it = m_joined.erase(it);
    }
    for (const auto &w : std::as_const(wanted)) {
        bool joined = false;
        for (const auto &j : std::as_const(m_joined))
            joined = joined || j.second.index() == w.second.index();
        if (joined)
            continue;
        if (!m_socket->joinMulticastGroup(m_group, w.second)) {
            qCWarning(lcBeacon) << "[UDP] joinMulticastGroup failed on" << w.second.humanReadableName() << ":"
                                << m_socket->errorString();
            continue;
        }
        m_joined.append(w);
        qCInfo(lcBeacon) << "[UDP] joined" << m_group.toString() << "on iface" << w.second.humanReadableName() << "ip"
                         << w.first.toString();
    }
    return !m_joined.isEmpty();
}

void UdpBeaconScanner::onInterfaceTimer()
{
    if (m_socket)
        refreshInterfaces();
}

void UdpBeaconScanner::onReadyRead()
{
    while (m_socket && m_socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(-1);
        if (!datagram.isValid())
            break; // a failed read: the notifier brings us back for what is left
        QJsonObject obj;
        if (!BeaconDatagram::extractObject(datagram.data(), &obj))
            continue;
        qCDebug(lcBeacon) << "[UDP] beacon from" << datagram.senderAddress();
        Q_EMIT beaconReceived(datagram.senderAddress(), obj, datagram.interfaceIndex());
    }
}
