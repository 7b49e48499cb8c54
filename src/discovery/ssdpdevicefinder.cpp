/*
 * Listens for SSDP traffic on one UDP socket bound to the chosen port on every IPv4 address, joins
 * the multicast group through MulticastMembership and sends M-SEARCH out of each joined interface,
 * from a timer or on request. start must run first: it opens the socket, joins what it can and
 * arms either the search timer or the interface-check timer, while stop undoes all of it and
 * empties the cache. Datagrams reach onReadyRead through DatagramPacer, are parsed, filtered on
 * one header and emitted with deviceFound.
 */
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
// Period of the interface check, which runs only when searches are not periodic; periodic searches
// refresh interfaces on every tick themselves.
constexpr int InterfaceCheckMs = 2000;
// Floor for the periodic interval: start raises anything below it, so 100 becomes 500 ms.
constexpr int MinSearchIntervalMs = 500;

// Bytes a remembered datagram takes: its payload, its header strings and the containers'
// own bookkeeping, roughly.
qsizetype costOf(const QByteArray &payload, const QMap<QString, QString> &headers)
{
    // Example: a 300-byte payload with the single header ST = ssdp:all counts 256 + 300 + 96 + 2 *
    // (2 + 8) = 672; the factor 2 counts QString's two bytes per character.
    qsizetype cost = 256 + payload.size();
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
        cost += 96 + 2 * (it.key().size() + it.value().size());
    return cost;
}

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
    // A second open replaces the socket: groups are left on the old one before it closes, and
    // deleteLater keeps it alive until control returns to the event loop, in case this runs from
    // one of its signals.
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
    // A TTL of 2 lets searches cross one router; loopback lets listeners on this same host receive
    // them.
    m_socket->setSocketOption(QAbstractSocket::MulticastTtlOption, 2);
    m_socket->setSocketOption(QAbstractSocket::MulticastLoopbackOption, 1);
    return true;
}

bool SSDPDeviceFinder::start(bool periodic, int intervalMs, const QString &st, int mx)
{
    stop();
    m_periodic = periodic;
    m_intervalMs = intervalMs;
    // An empty ST or an MX below 1 keeps the previous value, ssdp:all and 2 at first.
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
        // The first search is queued rather than sent now, so it leaves as soon as the event loop
        // runs instead of one interval later; the lambda re-checks the socket because stop may
        // come first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_socket) {
                    refreshInterfaces();
                    sendSearch(m_st, m_mx);
                }
            },
            Qt::QueuedConnection);
        // The search tick already refreshes interfaces, so the separate check would only repeat
        // it.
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
    m_recentByUse.clear();
    m_recentBytes = 0;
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
    // One write per joined interface, the multicast interface switched before each; a write counts
    // only when every byte went. With two interfaces and one failing, sent ends at 1 and no
    // failure is reported.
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

void SSDPDeviceFinder::touchRecent(quint64 key, Recent &recent)
{
    // lastUse 0 marks a sender never touched, since the serial starts at 1; otherwise its old
    // position is dropped so each sender appears once in the by-use map.
    if (recent.lastUse != 0)
        m_recentByUse.remove(recent.lastUse);
    recent.lastUse = ++m_useSerial;
    m_recentByUse.insert(recent.lastUse, key);
}

void SSDPDeviceFinder::evictOldest()
{
    if (m_recentByUse.isEmpty())
        return;
    const auto oldest = m_recentByUse.begin();
    const auto it = m_recent.find(oldest.value());
    m_recentByUse.erase(oldest);
    if (it == m_recent.end())
        return;
    m_recentBytes -= it->slot[0].cost + it->slot[1].cost;
    m_recent.erase(it);
}

void SSDPDeviceFinder::remember(quint64 key, const Parsed &parsed)
{
    // A datagram costing more than the whole budget is not cached, though the caller still reports
    // it.
    if (parsed.cost > CacheByteLimit)
        return;
    auto it = m_recent.find(key);
    if (it == m_recent.end()) {
        // A new sender makes room first: with RecentSenderLimit senders held, the least recently
        // heard goes before this one is inserted.
        while (!m_recent.isEmpty() && m_recent.size() >= RecentSenderLimit)
            evictOldest();
        it = m_recent.insert(key, Recent());
    }
    // The new datagram replaces the older slot. Example: older 0 writes slot 0 and flips to 1, so
    // the next new datagram from this sender replaces slot 1 and the two latest stay.
    Parsed &slot = it->slot[it->older];
    m_recentBytes += parsed.cost - slot.cost;
    slot = parsed;
    it->older = quint8(1 - it->older);
    touchRecent(key, *it);
    // The sender just heard is the newest: it goes last, and alone it always fits.
    while (m_recentBytes > CacheByteLimit && m_recent.size() > 1)
        evictOldest();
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
        const bool ipv4 = sender.protocol() == QAbstractSocket::IPv4Protocol;
        const quint64 key = ipv4 ? (quint64(sender.toIPv4Address()) << 16) | quint16(datagram.senderPort()) : 0;
        QMap<QString, QString> headers;
        bool known = false;
        if (ipv4) {
            const auto it = m_recent.find(key);
            for (int i = 0; it != m_recent.end() && i < 2 && !known; ++i) {
                // A null payload marks an empty slot and never matches. On a match the other slot
                // becomes the older, so the matched datagram survives the next new one from this
                // sender.
                if (!it->slot[i].payload.isNull() && it->slot[i].payload == payload) {
                    headers = it->slot[i].headers;
                    it->older = quint8(1 - i);
                    touchRecent(key, *it);
                    known = true;
                }
            }
        }
        if (!known) {
            headers = SsdpDatagram::parseDatagram(payload);
            if (headers.isEmpty())
                continue;
            // Added before filtering, so the filter may use them and cached maps carry them.
            headers.insert(QStringLiteral("SENDER"), sender.toString());
            headers.insert(QStringLiteral("SPORT"), QString::number(datagram.senderPort()));
            qCDebug(lcSsdp) << "[SSDP] datagram from" << sender << headers.value(QStringLiteral("TYPE"));
            if (!SsdpDatagram::passesFilter(headers, m_filterKey, m_filterValue))
                continue; // other hosts' searches and devices: nothing is kept of them
            if (ipv4) {
                // a copy of its own size: the datagram's buffer is as large as any datagram
                const QByteArray copy(payload.constData(), payload.size());
                remember(key, {copy, headers, costOf(copy, headers)});
            }
        }
        Q_EMIT deviceFound(sender, headers, datagram.interfaceIndex());
    }
}
