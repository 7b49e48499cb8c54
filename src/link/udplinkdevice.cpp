#include "udplinkdevice.h"

#include "linklogging.h"

#include <QHostInfo>
#include <QNetworkDatagram>

namespace {
constexpr int kDatagramsPerRound = 256;
constexpr qint64 kMaxDatagram = 65536;
// Received bytes waiting for a reader; beyond this the oldest are dropped.
constexpr qsizetype kMaxBuffered = 1 << 20;
}

UdpLinkDevice::UdpLinkDevice(QObject *parent)
    : QIODevice(parent)
{
    connect(&m_socket, &QUdpSocket::readyRead, this, &UdpLinkDevice::onSocketReadyRead);
}

UdpLinkDevice::~UdpLinkDevice()
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
}

bool UdpLinkDevice::bind(quint16 port)
{
    if (!m_socket.bind(QHostAddress::AnyIPv4, port, QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
        setErrorString(m_socket.errorString());
        return false;
    }
    return open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

void UdpLinkDevice::setPeer(const QString &address, quint16 port)
{
    if (m_lookupId >= 0)
        QHostInfo::abortHostLookup(m_lookupId);
    m_lookupId = -1;
    m_peer.clear();
    m_peerPort = port;
    if (address.isEmpty() || port == 0)
        return;
    if (m_peer.setAddress(address))
        return;
    m_lookupId = QHostInfo::lookupHost(address, this, [this](const QHostInfo &info) {
        m_lookupId = -1;
        const auto addresses = info.addresses();
        for (const QHostAddress &a : addresses) {
            if (a.protocol() == QAbstractSocket::IPv4Protocol) {
                m_peer = a;
                return;
            }
        }
        qCWarning(lcLinkCodec) << "[UDP] cannot resolve" << info.hostName() << info.errorString();
    });
}

qint64 UdpLinkDevice::bytesAvailable() const
{
    return m_buffer.size() + QIODevice::bytesAvailable();
}

void UdpLinkDevice::close()
{
    m_socket.close();
    m_buffer.clear();
    QIODevice::close();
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
    if (m_peer.isNull() || m_peerPort == 0) {
        setErrorString(tr("No peer to send to"));
        return -1;
    }
    const qint64 written = m_socket.writeDatagram(data, size, m_peer, m_peerPort);
    if (written < 0)
        setErrorString(m_socket.errorString());
    return written;
}

void UdpLinkDevice::onSocketReadyRead()
{
    bool got = false;
    for (int i = 0; i < kDatagramsPerRound && m_socket.hasPendingDatagrams(); ++i) {
        const QNetworkDatagram d = m_socket.receiveDatagram(kMaxDatagram);
        // Only the peer's datagrams, as a connected socket keeps them.
        if (!d.isValid() || m_peer.isNull() || d.senderPort() != m_peerPort || !d.senderAddress().isEqual(m_peer))
            continue;
        m_buffer.append(d.data());
        got = true;
    }
    if (m_buffer.size() > kMaxBuffered)
        m_buffer.remove(0, m_buffer.size() - kMaxBuffered);
    if (got)
        emit readyRead();
}
