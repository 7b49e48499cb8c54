#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QIODevice>

#include <memory>

class UdpPortHub;

// The UDP end of a device link as a byte stream: bound to a local port, it sends to one peer
// and keeps only the datagrams that peer sends. The socket itself belongs to the port's hub
// (UdpPortHub), shared with any other link of this process on the same port, which hands
// each link its own peer's datagrams. It is not connected in Qt's sense on purpose: a
// connected QUdpSocket takes the "port unreachable" of a device that is still booting as an
// error and drops its connection, and every later write fails; this one keeps going until
// the device answers.
class UdpLinkDevice : public QIODevice
{
    Q_OBJECT
public:
    explicit UdpLinkDevice(QObject *parent = nullptr);
    ~UdpLinkDevice() override;

    // Binds any IPv4 address on the port, sharing it. On success the device is open.
    bool bind(quint16 port);
    quint16 localPort() const;
    // The peer: an IP address or a host name (looked up without blocking; writes fail until
    // it is known). An empty address or port 0 leaves the link without peer.
    void setPeer(const QString &address, quint16 port);
    QHostAddress peerAddress() const { return m_peer; }
    quint16 peerPort() const { return m_peerPort; }

    bool isSequential() const override { return true; }
    qint64 bytesAvailable() const override;
    void close() override;

    // One datagram from the peer (called by the hub).
    void deliver(const QByteArray &datagram);

protected:
    qint64 readData(char *data, qint64 maxSize) override;
    qint64 writeData(const char *data, qint64 size) override;

private:
    void releaseHub();

    std::shared_ptr<UdpPortHub> m_hub;
    QHostAddress m_peer;
    quint16 m_peerPort = 0;
    int m_lookupId = -1;
    QByteArray m_buffer; // received bytes not read yet
};
