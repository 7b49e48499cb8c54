#include "udpbeaconscanner.h"

#include "beacondatagram.h"
#include "discoverylog.h"
#include "locationrules.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QThread>
#include <QUdpSocket>

namespace {
constexpr int InterfaceCheckMs = 2000;
// Senders whose last beacon is kept; beyond that the table starts again.
constexpr qsizetype LastBeaconLimit = 8192;
} // namespace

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
    connect(m_socket, &QUdpSocket::readyRead, &m_pacer, &DatagramPacer::onReadyRead);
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
        m_membership.clear();
        // Joined nowhere yet: keep listening for unicast and broadcast beacons and join the
        // group on interfaces as the checks find them.
        const bool joined = refreshInterfaces();
        if (joined) {
            qCInfo(lcBeacon) << "[UDP] listening MULTICAST" << m_group.toString() << "on port" << m_port << "thread:"
                             << QThread::currentThread();
        } else {
            qCWarning(lcBeacon) << "[UDP] failed to join multicast group" << m_group.toString();
        }
        m_interfaceTimer.start(InterfaceCheckMs);
        return joined;
    }
    qCInfo(lcBeacon) << "[UDP] listening (unicast/broadcast) on port" << m_port << "thread:" << QThread::currentThread();
    m_interfaceTimer.stop();
    return true;
}

void UdpBeaconScanner::stop()
{
    m_interfaceTimer.stop();
    m_pacer.cancel();
    if (!m_socket)
        return;
    if (m_socket->state() == QAbstractSocket::BoundState && groupIsMulticast())
        m_membership.leaveAll(m_socket, m_group, reporter());
    m_socket->close();
    m_socket->deleteLater();
    m_socket = nullptr;
    m_membership.clear();
    m_lastBeacons.clear();
}

MulticastMembership::Reporter UdpBeaconScanner::reporter() const
{
    return [this](MulticastMembership::Event event, const MulticastMembership::Entry &entry, const QString &error) {
        const QString name = entry.second.humanReadableName();
        switch (event) {
        case MulticastMembership::Event::LeaveFailed:
            qCWarning(lcBeacon) << "[UDP] leaveMulticastGroup failed on" << name << ":" << error;
            break;
        case MulticastMembership::Event::JoinFailed:
            qCWarning(lcBeacon) << "[UDP] joinMulticastGroup failed on" << name << ":" << error;
            break;
        case MulticastMembership::Event::Joined:
            qCInfo(lcBeacon) << "[UDP] joined" << m_group.toString() << "on iface" << name << "ip"
                             << entry.first.toString();
            break;
        }
    };
}

bool UdpBeaconScanner::refreshInterfaces()
{
    if (!m_socket)
        return false;
    if (!groupIsMulticast())
        return true;
    return m_membership.refresh(m_socket, m_group, reporter());
}

void UdpBeaconScanner::onInterfaceTimer()
{
    if (m_socket)
        refreshInterfaces();
}

void UdpBeaconScanner::onReadyRead()
{
    // One system call per datagram: read until nothing is left instead of asking first
    // whether one is pending and how large it is (two more calls each time).
    while (m_socket) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(DiscoveryRules::MaxDatagramBytes);
        if (!datagram.isValid())
            break; // drained, or a failed read: the notifier brings us back for what is left
        const QHostAddress sender = datagram.senderAddress();
        const QByteArray payload = datagram.data();
        LastBeacon *last = nullptr;
        if (sender.protocol() == QAbstractSocket::IPv4Protocol) {
            if (m_lastBeacons.size() >= LastBeaconLimit && !m_lastBeacons.contains(sender.toIPv4Address()))
                m_lastBeacons.clear();
            last = &m_lastBeacons[sender.toIPv4Address()];
        }
        QJsonObject obj;
        if (last && !last->payload.isNull() && last->payload == payload) {
            obj = last->object;
        } else {
            if (!BeaconDatagram::extractObject(payload, &obj))
                continue;
            if (last) // a copy of its own size: the datagram's buffer is as large as any datagram
                *last = {QByteArray(payload.constData(), payload.size()), obj};
        }
        qCDebug(lcBeacon) << "[UDP] beacon from" << sender;
        Q_EMIT beaconReceived(sender, obj, datagram.interfaceIndex());
    }
}
