#pragma once

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QUdpSocket>

#include <memory>

class UdpLinkDevice;

// The one UDP socket of this process on a local port, shared by every link that uses that
// port, handing each datagram to the link whose peer sent it.
//
// Two links to two devices on the same port (two selected rows, one product, one port) must
// each hear their own device. Two sockets bound to one port leave the choice of the receiving
// socket to the system: Linux gives every datagram to the socket bound last, Windows does not
// say which; either way one link goes deaf. With one socket per port in the process the
// question never arises, on any system.
//
// While the port serves a single device, the socket is also connected to that device at the
// system level, so that the system hands it that device's datagrams even when another program
// on this machine has the same port open (orlimctl beside the host). The socket stays in Qt's
// unconnected mode, so the "port unreachable" reports a connected socket receives while the
// device boots are read and dropped here and never end the link. With several devices on the
// port the socket is unconnected again and sorts the datagrams itself.
class UdpPortHub : public QObject
{
    Q_OBJECT
public:
    // The hub of the port, bound on first use (any IPv4 address, address shared). Port 0 binds
    // a port of the system's choice, never shared with another link. Null with error set when
    // the bind fails.
    static std::shared_ptr<UdpPortHub> acquire(quint16 port, QString *error);
    ~UdpPortHub() override;

    quint16 localPort() const { return m_socket.localPort(); }
    void addLink(UdpLinkDevice *link);
    void removeLink(UdpLinkDevice *link);
    // A link's peer changed (or became known): who the socket is connected to may change.
    void peersChanged();
    qint64 send(const char *data, qint64 size, const QHostAddress &to, quint16 port, QString *error);
    // The device the socket is connected to at the system level; null when none.
    QHostAddress connectedPeer() const { return m_connectedTo; }

private:
    UdpPortHub() = default;
    bool bind(quint16 port, QString *error);
    void onReadyRead();
    bool systemConnect(const QHostAddress &address, quint16 port);
    void systemDisconnect();

    QUdpSocket m_socket;
    QList<UdpLinkDevice *> m_links;
    quint16 m_requestedPort = 0;
    QHostAddress m_connectedTo;
    quint16 m_connectedPort = 0;
};
