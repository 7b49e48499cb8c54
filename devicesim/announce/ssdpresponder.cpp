/*
 * Plays the SSDP side of every device. One listener on the multicast group receives searches for
 * all devices, and one sender per device, kept in device order, carries that device's replies and
 * NOTIFY messages. start opens the listener, joins the group once per interface, then opens the
 * senders and announces alive. stop, which the destructor also runs, sends byebye while the
 * senders still exist and then closes everything. Muting only gates sending: incoming datagrams
 * are still read.
 */
#include "ssdpresponder.h"

#include "announcesockets.h"
#include "ssdpdatagram.h"

#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QPointer>
#include <QRandomGenerator>
#include <QSet>
#include <QUdpSocket>

namespace {
const QHostAddress ssdpGroup(QStringLiteral("239.255.255.250"));
constexpr quint16 SsdpPort = 1900;
} // namespace

SsdpResponder::SsdpResponder(const QList<AnnouncedDevice> &devices, int notifyIntervalMs, QObject *parent)
    : QObject(parent)
    , m_devices(devices)
{
    m_notifyTimer.setInterval(notifyIntervalMs);
    connect(&m_notifyTimer, &QTimer::timeout, this, [this] {
        if (!m_muted)
            sendNotify(true);
    });
}

SsdpResponder::~SsdpResponder()
{
    stop();
}

bool SsdpResponder::start(QString *error)
{
    // Restarting first says byebye for any earlier run and closes its sockets.
    stop();
    m_listener = new QUdpSocket(this);
    m_listener->setProxy(QNetworkProxy::NoProxy);
    // Bound to the group itself: only SSDP multicast reaches this socket.
    if (!m_listener->bind(ssdpGroup, SsdpPort, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        if (error)
            *error = QStringLiteral("bind %1:%2: %3").arg(ssdpGroup.toString()).arg(SsdpPort).arg(m_listener->errorString());
        stop();
        return false;
    }
    m_listener->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 1 << 20);
    QSet<int> joined;
    for (const AnnouncedDevice &d : std::as_const(m_devices)) {
        const QNetworkInterface iface = AnnounceSockets::interfaceHolding(d.address);
        // Several devices on one interface share a single membership, keyed by interface index.
        if (!iface.isValid() || joined.contains(iface.index()))
            continue;
        if (m_listener->joinMulticastGroup(ssdpGroup, iface))
            joined.insert(iface.index());
    }
    // This fails only when no device's interface could join; partial joins are accepted.
    if (joined.isEmpty()) {
        if (error)
            *error = QStringLiteral("cannot join %1 on the interface of the bound address").arg(ssdpGroup.toString());
        stop();
        return false;
    }
    connect(m_listener, &QUdpSocket::readyRead, this, &SsdpResponder::onReadyRead);
    for (const AnnouncedDevice &d : std::as_const(m_devices)) {
        // Each device gets its own sender with a multicast TTL of 2, appended in device order.
        QUdpSocket *s = AnnounceSockets::boundSender(d.address, 2, this, error);
        if (!s) {
            stop();
            return false;
        }
        m_senders.append(s);
    }
    sendNotify(true);
    m_notifyTimer.start();
    return true;
}

void SsdpResponder::stop()
{
    m_notifyTimer.stop();
    // Byebye needs the senders, so it goes out before they are deleted; with no senders nothing is
    // sent.
    if (!m_senders.isEmpty())
        sendNotify(false);
    qDeleteAll(m_senders);
    m_senders.clear();
    delete m_listener;
    m_listener = nullptr;
}

void SsdpResponder::sendNotify(bool alive)
{
    // Sender i belongs to device i, because start appended them in device order.
    for (int i = 0; i < m_senders.size(); ++i)
        m_senders.at(i)->writeDatagram(AnnounceMessages::notify(m_devices.at(i), alive), ssdpGroup, SsdpPort);
}

void SsdpResponder::onReadyRead()
{
    while (m_listener && m_listener->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = m_listener->receiveDatagram(-1);
        if (!datagram.isValid())
            break;
        // While muted, datagrams are still read and discarded, so the receive queue does not grow.
        if (m_muted)
            continue;
        const auto headers = SsdpDatagram::parseDatagram(datagram.data());
        if (headers.value(QStringLiteral("TYPE")) != QLatin1String("M-SEARCH"))
            continue;
        const QString st = headers.value(QStringLiteral("ST"));
        // MX is clamped to 1–5 seconds. A missing MX or 0 gives 1, so the reply comes within 999
        // ms; 10 gives 5, so it comes within 4999 ms.
        const int mx = qBound(1, headers.value(QStringLiteral("MX")).toInt(), 5);
        const QHostAddress to = datagram.senderAddress();
        const quint16 port = datagram.senderPort();
        for (int i = 0; i < m_devices.size() && i < m_senders.size(); ++i) {
            if (!AnnounceMessages::wantsDevice(m_devices.at(i), st))
                continue;
            // Each matching device draws its own random delay, which spreads the replies over the
            // MX window.
            const int delay = QRandomGenerator::global()->bounded(mx * 1000);
            // If stop deletes the sender before the delay ends, the QPointer turns null and the
            // reply is dropped rather than written through a deleted socket.
            QPointer<QUdpSocket> sender = m_senders.at(i);
            const QByteArray response = AnnounceMessages::searchResponse(m_devices.at(i), st);
            QTimer::singleShot(delay, this, [sender, response, to, port] {
                if (sender)
                    sender->writeDatagram(response, to, port);
            });
        }
    }
}
