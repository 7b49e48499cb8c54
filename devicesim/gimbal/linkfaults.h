#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QString>

#include <random>

class QUdpSocket;

// Faults the simulated gimbal puts on its link, as a bad radio bridge or serial line would.
struct LinkFaults
{
    double loss = 0.0;       // each frame, out or in, is dropped with this probability
    double corrupt = 0.0;    // each outgoing frame gets one random bit flipped with this probability
    int delayMs = 0;         // outgoing frames leave this much later ...
    int jitterMs = 0;        // ... give or take up to this much (never before they were sent)
    double pauseAfterS = -1; // this long after the link started it goes silent ...
    double pauseForS = 0;    // ... for this long, then comes back (no pause when pauseAfterS < 0)
    int garbageBytes = 0;    // up to this many random bytes go before each outgoing frame
    quint32 seed = 0;        // of the random draws; 0: a different run each time

    bool pausedAt(double secondsSinceStart) const
    {
        return pauseAfterS >= 0 && secondsSinceStart >= pauseAfterS && secondsSinceStart < pauseAfterS + pauseForS;
    }
    // "<after s>:<for s>", both numbers of seconds, not negative.
    static bool parsePause(const QString &text, double *after, double *forSeconds);
};

// Sends the gimbal's frames through the faults and decides which received datagrams are lost.
// Counts what it did, so tests can hold the link's figures against what was injected.
class LinkFaultInjector : public QObject
{
    Q_OBJECT
public:
    struct Counts
    {
        qint64 offered = 0;   // frames the gimbal sent
        qint64 dropped = 0;   // lost on the way out
        qint64 corrupted = 0; // sent with a flipped bit
        qint64 sent = 0;      // put on the wire (corrupted ones included)
        qint64 droppedIn = 0; // received datagrams lost
    };

    explicit LinkFaultInjector(QObject *parent = nullptr);

    void setFaults(const LinkFaults &faults);
    const LinkFaults &faults() const { return m_faults; }
    const Counts &counts() const { return m_counts; }

    // Sends one encoded frame to the peer through the faults.
    void send(QUdpSocket *socket, const QByteArray &frame, const QHostAddress &peer, quint16 port);
    // Whether a received datagram is lost.
    bool dropIncoming();

private:
    bool draw(double probability);

    LinkFaults m_faults;
    Counts m_counts;
    std::mt19937 m_random;
};
