/*
 * Keeps one socket's multicast memberships in step with the PC's usable IPv4 interfaces.
 * wantedInterfaces builds the target set from a freshly refreshed interface cache, refresh
 * compares it with m_joined by interface index, leaving the stale ones and joining the new ones,
 * and leaveAll ends every membership. The interface index is the identity throughout, so an
 * interface whose address changes stays joined under its old address. Each failure and each
 * successful join goes to the caller's reporter.
 */
#include "multicastmembership.h"

#include "interfacecache.h"

#include <QUdpSocket>

namespace {
// Compares the interface index only, not the address, so an entry joined under an older address
// still counts as present.
bool hasIndex(const QList<MulticastMembership::Entry> &list, int index)
{
    for (const auto &e : list) {
        if (e.second.index() == index)
            return true;
    }
    return false;
}
} // namespace

MulticastMembership::MulticastMembership(bool requireRunning)
    : m_requireRunning(requireRunning)
{
}

QList<MulticastMembership::Entry> MulticastMembership::wantedInterfaces() const
{
    QList<Entry> wanted;
    for (const QNetworkInterface &iface : InterfaceCache::refresh()) {
        const auto flags = iface.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || flags.testFlag(QNetworkInterface::IsLoopBack))
            continue;
        if (m_requireRunning && !flags.testFlag(QNetworkInterface::IsRunning))
            continue;
        // Keeps only the first listing when the cache returns the same index more than once.
        if (hasIndex(wanted, iface.index()))
            continue;
        for (const QNetworkAddressEntry &e : iface.addressEntries()) {
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol) {
                wanted.append({e.ip(), iface});
                // Only the first IPv4 address is used; an interface without one is not wanted at
                // all.
                break;
            }
        }
    }
    return wanted;
}

bool MulticastMembership::refresh(QUdpSocket *socket, const QHostAddress &group, const Reporter &report)
{
    const QList<Entry> wanted = wantedInterfaces();
    for (auto it = m_joined.begin(); it != m_joined.end();) {
        if (hasIndex(wanted, it->second.index())) {
            ++it;
            continue;
        }
        if (!socket->leaveMulticastGroup(group, it->second))
            report(Event::LeaveFailed, *it, socket->errorString());
        // Removed even when the leave fails, so later refreshes do not try to leave it again.
        it = m_joined.erase(it);
    }
    for (const Entry &w : wanted) {
        if (hasIndex(m_joined, w.second.index()))
            continue;
        if (!socket->joinMulticastGroup(group, w.second)) {
            report(Event::JoinFailed, w, socket->errorString());
            continue;
        }
        m_joined.append(w);
        report(Event::Joined, w, QString());
    }
    return !m_joined.isEmpty();
}

void MulticastMembership::leaveAll(QUdpSocket *socket, const QHostAddress &group, const Reporter &report)
{
    for (const Entry &entry : std::as_const(m_joined)) {
        if (!socket->leaveMulticastGroup(group, entry.second))
            report(Event::LeaveFailed, entry, socket->errorString());
    }
    m_joined.clear();
}
