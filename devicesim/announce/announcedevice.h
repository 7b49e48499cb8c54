#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

// What one simulated device announces, by SSDP and by JSON beacon.
struct AnnouncedDevice
{
    QHostAddress address;       // the device's own address: every datagram is sent from it
    QString usn;                // without the "uuid:" prefix
    QString name;               // beacon "id"
    QString vendor = QStringLiteral("ORLIM SOFT");
    QString model = QStringLiteral("OCU-SIM");
    QString type = QStringLiteral("gimbal");
    QString version = QStringLiteral("1.0.0");
    QString officialVersion = QStringLiteral("1.0.0");
    QString searchTarget = QStringLiteral("ssdp:digitalsecuritycamera");
    quint16 linkPort = 14555;   // "controlStation_NetworkLayer" port
    quint16 httpPort = 3000;    // LOCATION and "http_nodes"
    quint16 rtspPort = 8554;    // "rtsp_nodes"; 0 leaves the node out
    int beaconPadding = 0;      // extra bytes in "payload" (beacon size tests)

    QString location() const;
};

// Datagrams of the announcers, built without sockets.
namespace AnnounceMessages {
QByteArray searchResponse(const AnnouncedDevice &d, const QString &st);
QByteArray notify(const AnnouncedDevice &d, bool alive);
QByteArray beacon(const AnnouncedDevice &d);
// Whether an M-SEARCH target asks for this device.
bool wantsDevice(const AnnouncedDevice &d, const QString &st);
// The address after a, skipping host parts .0 and .255 (fleet numbering).
QHostAddress nextFleetAddress(const QHostAddress &a);
// count devices derived from base: addresses from first, usn "<usn>-<i>", name "<name>-<i>".
QList<AnnouncedDevice> fleet(const AnnouncedDevice &base, const QHostAddress &first, int count);
} // namespace AnnounceMessages
