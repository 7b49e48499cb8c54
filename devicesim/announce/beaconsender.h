#pragma once

#include "announcedevice.h"

#include <QList>
#include <QObject>
#include <QTimer>

class QUdpSocket;

// The devices' beacons: one JSON object per datagram to 239.255.255.251:15000 every interval,
// from each device's own address.
class BeaconSender : public QObject
{
    Q_OBJECT
public:
    explicit BeaconSender(const QList<AnnouncedDevice> &devices, int intervalMs = 1000, QObject *parent = nullptr);

    bool start(QString *error = nullptr);
    void stop();
    void setMuted(bool muted) { m_muted = muted; }
    // Sends one beacon of every device now; returns how many were written.
    int sendAll();

private:
    QList<AnnouncedDevice> m_devices;
    QList<QByteArray> m_payloads;
    QList<QUdpSocket *> m_senders;
    QTimer m_timer;
    int m_intervalMs;
    bool m_muted = false;
};
