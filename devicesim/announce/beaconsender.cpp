/*
 * Sends each device's beacon from a socket bound to that device's address. The constructor builds
 * the payloads once, start opens one sender per device in the same order, and sendAll pairs
 * senders and payloads by index. The timer repeats sendAll unless muted, and stop closes every
 * sender.
 */
#include "beaconsender.h"

#include "announcesockets.h"

#include <QUdpSocket>

namespace {
const QHostAddress beaconGroup(QStringLiteral("239.255.255.251"));
constexpr quint16 BeaconPort = 15000;
} // namespace

BeaconSender::BeaconSender(const QList<AnnouncedDevice> &devices, int intervalMs, QObject *parent)
    : QObject(parent)
    , m_devices(devices)
    , m_intervalMs(intervalMs)
{
    for (const AnnouncedDevice &d : m_devices)
        m_payloads.append(AnnounceMessages::beacon(d));
    connect(&m_timer, &QTimer::timeout, this, [this] {
        if (!m_muted)
            sendAll();
    });
}

bool BeaconSender::start(QString *error)
{
    stop();
    for (const AnnouncedDevice &d : std::as_const(m_devices)) {
        // TTL 1 keeps beacons on the local link. If any device fails, the senders opened so far
        // are closed and error holds boundSender's text.
        QUdpSocket *s = AnnounceSockets::boundSender(d.address, 1, this, error);
        if (!s) {
            stop();
            return false;
        }
        m_senders.append(s);
    }
    sendAll();
    m_timer.start(m_intervalMs);
    return true;
}

void BeaconSender::stop()
{
    m_timer.stop();
    qDeleteAll(m_senders);
    m_senders.clear();
}

int BeaconSender::sendAll()
{
    int sent = 0;
    for (int i = 0; i < m_senders.size(); ++i) {
        // A beacon counts only when the whole payload was written.
        if (m_senders.at(i)->writeDatagram(m_payloads.at(i), beaconGroup, BeaconPort) == m_payloads.at(i).size())
            ++sent;
    }
    return sent;
}
