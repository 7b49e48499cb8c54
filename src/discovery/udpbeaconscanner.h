#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QNetworkInterface>
#include <QObject>
#include <QPair>
#include <QTimer>

#include "datagrampacer.h"
#include "multicastmembership.h"

class QUdpSocket;

// Listens for JSON beacons on one UDP port, joining the beacon group on every usable
// interface when a multicast group is configured, and reports each object found.
class UdpBeaconScanner : public QObject
{
    Q_OBJECT
public:
    // Receive buffer of the beacon socket, four times the SSDP finder's: a burst of a thousand
    // 1 KB beacons (about 2 MB of kernel memory) must survive a GUI thread busy for 100 ms.
    static constexpr int ReceiveBufferBytes = 0x200000;

    UdpBeaconScanner(QObject *parent, quint16 port, const QHostAddress &group);

    // False when the port could not be bound (nothing runs) or when the multicast group could
    // not be joined on any interface yet; then the socket keeps listening and later checks join.
    bool start();
    void stop();

    bool isRunning() const { return m_socket != nullptr; }
    quint16 port() const { return m_port; }
    // The bound port (useful when constructed with port 0).
    quint16 boundPort() const;
    QList<QPair<QHostAddress, QNetworkInterface>> joinedInterfaces() const { return m_membership.joined(); }

Q_SIGNALS:
    void beaconReceived(const QHostAddress &sender, const QJsonObject &obj, int ifaceIndex);

public Q_SLOTS:
    void onReadyRead();
    void onInterfaceTimer();

private:
    bool refreshInterfaces();
    bool groupIsMulticast() const;
    MulticastMembership::Reporter reporter() const;

    quint16 m_port;
    QHostAddress m_group;
    QUdpSocket *m_socket = nullptr;
    MulticastMembership m_membership{false};
    QTimer m_interfaceTimer;
    DatagramPacer m_pacer{[this] { onReadyRead(); }};
    // The last beacon of each sender: most beacons repeat the previous one byte for byte, and
    // then the object parsed last time goes out again instead of parsing the same text.
    struct LastBeacon
    {
        QByteArray payload;
        QJsonObject object;
    };
    QHash<quint32, LastBeacon> m_lastBeacons;
};
