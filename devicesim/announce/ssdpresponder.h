#pragma once

#include "announcedevice.h"

#include <QList>
#include <QObject>
#include <QTimer>

class QUdpSocket;

// The devices' SSDP side: answers M-SEARCH for "ssdp:all" or their own search target after a
// random delay within MX, sends NOTIFY alive periodically and byebye when stopped. Every
// datagram leaves from the device's own address, on the interface holding it.
class SsdpResponder : public QObject
{
    Q_OBJECT
public:
    explicit SsdpResponder(const QList<AnnouncedDevice> &devices, int notifyIntervalMs = 3000, QObject *parent = nullptr);
    ~SsdpResponder() override;

    bool start(QString *error = nullptr);
    // Sends byebye for every device and closes the sockets.
    void stop();
    // While muted the devices neither answer nor notify (silence tests).
    void setMuted(bool muted) { m_muted = muted; }

private:
    void onReadyRead();
    void sendNotify(bool alive);

    QList<AnnouncedDevice> m_devices;
    QList<QUdpSocket *> m_senders;   // one per device, bound to its address
    QUdpSocket *m_listener = nullptr;
    QTimer m_notifyTimer;
    bool m_muted = false;
};
