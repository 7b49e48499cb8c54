/*
 * Applies the configured faults to both directions of the simulated link using one seeded
 * generator. send draws loss, a garbage prefix, a bit flip and a delay for each outgoing frame.
 * dropIncoming draws loss for each received datagram. Both keep the counts that tests read back.
 */
#include "linkfaults.h"

#include <QTimer>
#include <QUdpSocket>

bool LinkFaults::parsePause(const QString &text, double *after, double *forSeconds)
{
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() != 2)
        return false;
    bool ok1 = false;
    bool ok2 = false;
    const double a = parts.at(0).trimmed().toDouble(&ok1);
    const double f = parts.at(1).trimmed().toDouble(&ok2);
    // !(a >= 0) also rejects NaN, which compares false with everything; the outputs are written
    // only when both numbers pass.
    if (!ok1 || !ok2 || !(a >= 0) || !(f >= 0) || a > 1e6 || f > 1e6)
        return false;
    *after = a;
    *forSeconds = f;
    return true;
}

LinkFaultInjector::LinkFaultInjector(QObject *parent)
    : QObject(parent)
{
    setFaults(LinkFaults());
}

void LinkFaultInjector::setFaults(const LinkFaults &faults)
{
    m_faults = faults;
    // A nonzero seed repeats the same draws on every run; zero seeds from the system's entropy
    // instead.
    m_random.seed(faults.seed != 0 ? faults.seed : std::random_device()());
}

bool LinkFaultInjector::draw(double probability)
{
    // A zero probability returns without consuming a random number, so a disabled fault does not
    // shift the draws of the others.
    if (probability <= 0.0)
        return false;
    return std::uniform_real_distribution<double>(0.0, 1.0)(m_random) < probability;
}

bool LinkFaultInjector::dropIncoming()
{
    if (!draw(m_faults.loss))
        return false;
    ++m_counts.droppedIn;
    return true;
}

void LinkFaultInjector::send(QUdpSocket *socket, const QByteArray &frame, const QHostAddress &peer, quint16 port)
{
    ++m_counts.offered;
    if (draw(m_faults.loss)) {
        ++m_counts.dropped;
        return;
    }
    QByteArray out;
    if (m_faults.garbageBytes > 0) {
        const int n = std::uniform_int_distribution<int>(0, m_faults.garbageBytes)(m_random);
        out.reserve(n + frame.size());
        for (int i = 0; i < n; ++i)
            out.append(char(m_random() & 0xFF));
    }
    const qsizetype frameStart = out.size();
    out.append(frame);
    if (!frame.isEmpty() && draw(m_faults.corrupt)) {
        // The bit is picked inside the frame only, after any garbage prefix: a 10-byte frame gives
        // bits 0 to 79, and bit 37 flips mask 0x20 of byte 4.
        const int bit = std::uniform_int_distribution<int>(0, int(frame.size()) * 8 - 1)(m_random);
        out[frameStart + bit / 8] = char(quint8(out[frameStart + bit / 8]) ^ (1u << (bit % 8)));
        ++m_counts.corrupted;
    }
    ++m_counts.sent;
    int delay = m_faults.delayMs;
    if (m_faults.jitterMs > 0)
        delay += std::uniform_int_distribution<int>(-m_faults.jitterMs, m_faults.jitterMs)(m_random);
    // A negative sum from jitter sends at once rather than early: delay 10 with jitter 30 gives
    // -20 to 40 ms.
    if (delay <= 0) {
        socket->writeDatagram(out, peer, port);
        return;
    }
    // The socket is held weakly, so a frame whose socket is gone when the timer fires is not
    // written, though it was already counted as sent.
    QTimer::singleShot(delay, this, [socket = QPointer<QUdpSocket>(socket), out, peer, port] {
        if (socket)
            socket->writeDatagram(out, peer, port);
    });
}
