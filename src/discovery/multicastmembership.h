#pragma once

#include <QHostAddress>
#include <QList>
#include <QNetworkInterface>
#include <QPair>
#include <QString>

#include <functional>

class QUdpSocket;

// The interfaces on which one socket has joined a multicast group, kept in step with the PC's
// up, non-loopback IPv4 interfaces. Shared by the SSDP finder and the beacon scanner, which
// differ only in whether an interface must also be running and in how they report.
class MulticastMembership
{
public:
    using Entry = QPair<QHostAddress, QNetworkInterface>;
    enum class Event { Joined, JoinFailed, LeaveFailed };
    // error is the socket's error string for the failures, empty for Joined.
    using Reporter = std::function<void(Event, const Entry &, const QString &error)>;

    explicit MulticastMembership(bool requireRunning);

    // Up (and running when required), non-loopback interfaces with their first IPv4 address,
    // one per interface index, in the order the system lists them.
    QList<Entry> wantedInterfaces() const;

    // Leaves the joined interfaces no longer wanted (dropped even when the leave fails) and joins
    // the wanted ones not yet joined. An interface that stays joined keeps the address it was
    // joined with. Returns whether at least one interface is joined.
    bool refresh(QUdpSocket *socket, const QHostAddress &group, const Reporter &report);
    // Leaves the group on every joined interface and forgets them.
    void leaveAll(QUdpSocket *socket, const QHostAddress &group, const Reporter &report);
    void clear() { m_joined.clear(); }

    const QList<Entry> &joined() const { return m_joined; }

private:
    bool m_requireRunning;
    QList<Entry> m_joined;
};
