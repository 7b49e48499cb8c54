/*
 * Presents one UDP peer as a sequential QIODevice on top of a shared UdpPortHub. bind acquires the
 * port's hub and registers the link, the hub pushes datagrams into deliver, and reads drain
 * m_buffer. Writes go back through the hub to the peer set by setPeer, which may be resolved
 * asynchronously.
 */
#include "udplinkdevice.h"

#include "linklogging.h"
#include "udpporthub.h"

#include <QCoreApplication>
#include <QHostInfo>
#include <QTimer>

namespace {
// Received bytes waiting for a reader; beyond this the oldest are dropped.
constexpr qsizetype kMaxBuffered = 1 << 20;
}

UdpLinkDevice::UdpLinkDevice(QObject *parent)
    : QIODevice(parent)
{
}

UdpLinkDevice::~UdpLinkDevice()
{
    // Aborting the pending lookup keeps its callback from running on a destroyed link.
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    releaseHub();
}

bool UdpLinkDevice::bind(quint16 port)
{
    // Rebinding first leaves the previous port's hub.
    releaseHub();
    QString error;
    m_hub = UdpPortHub::acquire(port, &error);
    if (!m_hub) {
        setErrorString(error);
        return false;
    }
    m_hub->addLink(this);
    // In unbuffered mode QIODevice keeps no copy of its own, so readData serves straight from
    // m_buffer.
    return open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

quint16 UdpLinkDevice::localPort() const
{
    return m_hub ? m_hub->localPort() : 0;
}

void UdpLinkDevice::setPeer(const QString &address, quint16 port)
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    m_peer.clear();
    m_peerPort = port;
    // The old peer is cleared and the hub told before anything else, so a failed or pending lookup
    // leaves no stale peer behind.
    if (m_hub)
        m_hub->peersChanged();
    if (address.isEmpty() || port == 0)
        return;
    if (m_peer.setAddress(address)) {
        if (m_hub)
            m_hub->peersChanged();
        return;
    }
    // The lookup takes the first IPv4 address only. Until it arrives, m_peer is null and writeData
    // fails.
    m_lookupId = QHostInfo::lookupHost(address, this, [this](const QHostInfo &info) {
        m_lookupId = -1;
        const auto addresses = info.addresses();
        for (const QHostAddress &a : addresses) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                m_peer = a;
                if (m_hub)
                    m_hub->peersChanged();
                return;
            }
        }
        qCWarning(lcLinkCodec) << "[UDP] cannot resolve" << info.hostName() << info.errorString();
    });
}

qint64 UdpLinkDevice::bytesAvailable() const
{
    // Adds whatever QIODevice itself may hold to the bytes still in m_buffer.
    return m_buffer.size() + QIODevice::bytesAvailable();
}

void UdpLinkDevice::close()
{
    releaseHub();
    m_buffer.clear();
    QIODevice::close();
}

void UdpLinkDevice::releaseHub()
{
    if (!m_hub)
        return;
    m_hub->removeLink(this);
    // The hub may be handing out a datagram right now (this link closing on what it got): it
    // goes at the next turn of the event loop, not under its socket's feet.
    std::shared_ptr<UdpPortHub> hub = std::move(m_hub);
    if (QCoreApplication::instance())
        QTimer::singleShot(0, QCoreApplication::instance(), [hub] {});
}

void UdpLinkDevice::deliver(const QByteArray &datagram)
{
    if (!isOpen())
        return;
    m_buffer.append(datagram);
    // Datagram boundaries are not kept. With 1,048,000 bytes buffered and a 1000-byte datagram,
    // the size reaches 1,049,000, so the 424 oldest bytes are dropped.
    if (m_buffer.size() > kMaxBuffered)
        m_buffer.remove(0, m_buffer.size() - kMaxBuffered);
    emit readyRead();
}

qint64 UdpLinkDevice::readData(char *data, qint64 maxSize)
{
    const qint64 n = qMin<qint64>(maxSize, m_buffer.size());
    if (n <= 0)
        return 0;
    memcpy(data, m_buffer.constData(), size_t(n));
    m_buffer.remove(0, n);
    return n;
}

qint64 UdpLinkDevice::writeData(const char *data, qint64 size)
{
    // A peer port of 0, a missing hub or an unresolved host name all give -1 with an error string.
    if (m_peer.isNull() || m_peerPort == 0 || !m_hub) {
        setErrorString(tr("No peer to send to"));
        return -1;
    }
    QString error;
    const qint64 written = m_hub->send(data, size, m_peer, m_peerPort, &error);
    if (written < 0)
        setErrorString(error);
    return written;
}
