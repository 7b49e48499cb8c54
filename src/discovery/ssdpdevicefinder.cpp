#include "ssdpdevicefinder.h"

#include "discoverylog.h"
#include "multicastmembership.h"
#include "locationrules.h"
#include "ssdpdatagram.h"

#include <QMetaType>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QThread>
#include <QUdpSocket>

namespace {
constexpr int ReceiveBufferBytes = 0x80000;
constexpr int InterfaceCheckMs = 2000;
constexpr int MinSearchIntervalMs = 500;
// Senders whose last datagrams are kept; beyond that the table starts again.
constexpr qsizetype RecentSenderLimit = 8192;

} // namespace

SSDPDeviceFinder::SSDPDeviceFinder(const QString &filterKey, const QString &filterValue, QObject *parent)
    : QObject(parent)
    , m_filterKey(filterKey.trimmed().toUpper())
    , m_filterValue(filterValue)
{
    qRegisterMetaType<QMap<QString, QString>>("QMap<QString,QString>");
    connect(&m_searchTimer, &QTimer::timeout, this, &SSDPDeviceFinder::onSearchTimer);
    connect(&m_interfaceTimer, &QTimer::timeout, this, &SSDPDeviceFinder::onInterfaceTimer);
}

SSDPDeviceFinder::~SSDPDeviceFinder()
{
    stop();
}

quint16 SSDPDeviceFinder::effectivePort() const
{
    return m_port == 0 ? 1900 : m_port;
}

QHostAddress SSDPDeviceFinder::effectiveGroup() const
{
    return m_group.isNull() ? QHostAddress(QStringLiteral("239.255.255.250")) : m_group;
}

bool SSDPDeviceFinder::openSocket()
{
    if (m_socket) {
        leaveAll();
        m_socket->close();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_socket = new QUdpSocket(this);
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferBytes);
    connect(m_socket, &QUdpSocket::readyRead, &m_pacer, &DatagramPacer::onReadyRead);
    if (!m_socket->bind(QHostAddress::AnyIPv4, effectivePort(),
                        QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        Q_EMIT errorOccurred(tr("[SSDP] bind(%1) a échoué: %2").arg(m_port).arg(m_socket->errorString()));
        return false;
    }
    // The receive buffer can only be enlarged once the descriptor exists.
    m_socket->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, ReceiveBufferBytes);
    m_socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 2);
    m_socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    return true;
}

bool SSDPDeviceFinder::start(bool periodic, int intervalMs, const QString &st, int mx)
{
    stop();
    m_periodic = periodic;
    m_intervalMs = intervalMs;
    if (!st.trimmed().isEmpty())
        m_st = st.trimmed();
    if (mx >= 1)
        m_mx = mx;
    if (!openSocket())
        return false;
    m_membership.clear();
    // Without any usable interface the socket stays open: unicast answers still arrive, and the
    // periodic checks join interfaces as they come up (a laptop whose network comes up later).
    const bool joined = refreshInterfaces();
    if (joined) {
        Q_EMIT debug(tr("[SSDP] listening on %1 multicast %2 (thread %3)")
                         .arg(m_port)
                         .arg(effectiveGroup().toString())
                         .arg(quintptr(QThread::currentThreadId())));
    } else {
        Q_EMIT errorOccurred(tr("[SSDP] Impossible de joindre le groupe %1 sur les interfaces actives.")
                                 .arg(effectiveGroup().toString()));
    }
    if (m_periodic) {
        if (m_intervalMs < MinSearchIntervalMs)
            m_intervalMs = MinSearchIntervalMs;
        m_searchTimer.start(m_intervalMs);
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_socket) {
                    refreshInterfaces();
                    sendSearch(m_st, m_mx);
                }
            },
            Qt::QueuedConnection);
        m_interfaceTimer.stop();
    } else {
        m_interfaceTimer.start(InterfaceCheckMs);
    }
    return joined;
}

void SSDPDeviceFinder::stop()
{
    m_searchTimer.stop();
    m_interfaceTimer.stop();
    m_pacer.cancel();
    if (m_socket) {
        if (m_socket->state() == QAbstractSocket::BoundState)
            leaveAll();
        m_socket->close();
        m_socket->deleteLater();
        m_socket = nullptr;
    }
    m_membership.clear();
    m_recent.clear();
}

MulticastMembership::Reporter SSDPDeviceFinder::reporter()
{
    return [this](MulticastMembership::Event event, const MulticastMembership::Entry &entry, const QString &error) {
        const QString name = entry.second.humanReadableName();
        switch (event) {
        case MulticastMembership::Event::LeaveFailed:
            Q_EMIT debug(tr("[SSDP] leaveMulticastGroup FAIL on '%1' : %2").arg(name, error));
            break;
        case MulticastMembership::Event::JoinFailed:
            Q_EMIT debug(tr("[SSDP] joinMulticastGroup FAIL on '%1' : %2").arg(name, error));
            break;
        case MulticastMembership::Event::Joined:
            Q_EMIT debug(tr("[SSDP] joined %1 on iface '%2' ip %3")
                             .arg(effectiveGroup().toString(), name, entry.first.toString()));
            break;
        }
    };
}

void SSDPDeviceFinder::leaveAll()
{
    m_membership.leaveAll(m_socket, effectiveGroup(), reporter());
}

bool SSDPDeviceFinder::refreshInterfaces()
{
    if (!m_socket)
        return false;
    return m_membership.refresh(m_socket, effectiveGroup(), reporter());
}

void SSDPDeviceFinder::sendSearch(const QString &st, int mx)
{
    if (!m_socket)
        return;
    const QByteArray datagram = SsdpDatagram::buildSearch(st, mx);
    const QHostAddress group = effectiveGroup();
    int sent = 0;
    for (const auto &entry : m_membership.joined()) {
        m_socket->setMulticastInterface(entry.second);
        if (m_socket->writeDatagram(datagram, group, effectivePort()) == datagram.size()) {
            ++sent;
            Q_EMIT debug(tr("[SSDP] M-SEARCH sent via '%1' (ST=%2 MX=%3)")
                             .arg(entry.second.humanReadableName(), st)
                             .arg(mx));
        }
    }
    if (sent == 0)
        Q_EMIT debug(tr("[SSDP] M-SEARCH envoi échoué: %1").arg(m_socket->errorString()));
}

void SSDPDeviceFinder::onSearchTimer()
{
    if (!m_socket)
        return;
    refreshInterfaces();
    sendSearch(m_st, m_mx);
}

void SSDPDeviceFinder::onInterfaceTimer()
{
    if (m_socket)
        refreshInterfaces();
}

void SSDPDeviceFinder::searchOnce(const QString &st, int mx)
{
    if (!m_socket)
        return;
    const QString t = st.trimmed();
    sendSearch(t.isEmpty() ? m_st : t, mx < 1 ? m_mx : mx);
}

void SSDPDeviceFinder::onReadyRead()
{
    // The socket may be replaced by a handler of deviceFound (start from a slot): re-check it
    // on every turn.
    // One system call per datagram: read until nothing is left instead of asking first
    // whether one is pending and how large it is (two more calls each time).
    while (m_socket) {
        const QNetworkDatagram datagram = m_socket->receiveDatagram(DiscoveryRules::MaxDatagramBytes);
        if (!datagram.isValid())
            break; // drained, or a failed read: the notifier brings us back for what is left
        const QHostAddress sender = datagram.senderAddress();
        const QByteArray payload = datagram.data();
        // A device repeats its answer and its notification word for word: the two last
        // datagrams of each sender are kept with their header maps and reported again as they are.
        Recent *recent = nullptr;
        if (sender.protocol() == QAbstractSocket::IPv4Protocol) {
            const quint64 key = (quint64(sender.toIPv4Address()) << 16) | quint16(datagram.senderPort());
            if (m_recent.size() >= RecentSenderLimit && !m_recent.contains(key))
                m_recent.clear();
            recent = &m_recent[key];
        }
        Parsed parsed;
        bool known = false;
        for (int i = 0; recent && i < 2 && !known; ++i) {
            if (!recent->slot[i].payload.isNull() && recent->slot[i].payload == payload) {
                parsed = recent->slot[i];
                recent->older = quint8(1 - i);
                known = true;
            }
        }
        if (!known) {
            QMap<QString, QString> headers = SsdpDatagram::parseDatagram(payload);
            if (headers.isEmpty())
                continue;
            headers.insert(QStringLiteral("SENDER"), sender.toString());
            headers.insert(QStringLiteral("SPORT"), QString::number(datagram.senderPort()));
            const bool passes = SsdpDatagram::passesFilter(headers, m_filterKey, m_filterValue);
            // a copy of its own size: the datagram's buffer is as large as any datagram
            parsed = {QByteArray(payload.constData(), payload.size()), headers, passes};
            if (recent) {
                recent->slot[recent->older] = parsed;
                recent->older = quint8(1 - recent->older);
            }
        }
        qCDebug(lcSsdp) << "[SSDP] datagram from" << sender << parsed.headers.value(QStringLiteral("TYPE"));
        if (!parsed.passes)
            continue;
        Q_EMIT deviceFound(sender, parsed.headers, datagram.interfaceIndex());
    }
}
