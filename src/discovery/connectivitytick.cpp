#include "connectivitytick.h"

#include "interfacecache.h"
#include "ssdpdevice.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QPointer>
#include <QThread>

#include <algorithm>

ConnectivityTick *ConnectivityTick::forCurrentThread()
{
    static thread_local QPointer<ConnectivityTick> tick;
    if (!tick) {
        QCoreApplication *app = QCoreApplication::instance();
        tick = new ConnectivityTick(app && app->thread() == QThread::currentThread() ? app : nullptr);
    }
    return tick;
}

ConnectivityTick::ConnectivityTick(QObject *parent)
    : QObject(parent)
{
    m_timer.setInterval(SsdpDevice::PollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &ConnectivityTick::onTick);
    m_interfaceGeneration = InterfaceCache::generation();
}

qsizetype ConnectivityTick::awakeCount() const
{
    return std::count_if(m_awake.cbegin(), m_awake.cend(), [](const SsdpDevice *d) { return d != nullptr; });
}

void ConnectivityTick::add(SsdpDevice *record)
{
    m_all.append(record);
    checkSubnet(record);
    if (!m_timer.isActive())
        m_timer.start();
}

void ConnectivityTick::drop(QList<SsdpDevice *> &list, SsdpDevice *record, bool ticking)
{
    const auto it = std::find(list.begin(), list.end(), record);
    if (it == list.end())
        return;
    // The tick walks the lists by index: leave a hole it skips and closes afterwards.
    if (ticking)
        *it = nullptr;
    else
        list.erase(it);
}

void ConnectivityTick::remove(SsdpDevice *record)
{
    if (m_ticking && std::find(m_all.cbegin(), m_all.cend(), record) != m_all.cend())
        ++m_removedWhileTicking;
    drop(m_all, record, m_ticking);
    if (record->m_awake)
        drop(m_awake, record, m_ticking);
    if (record->m_subnetDue)
        drop(m_subnetDue, record, m_ticking);
    record->m_awake = false;
    record->m_subnetDue = false;
    if (m_all.size() - m_removedWhileTicking == 0)
        m_timer.stop();
}

void ConnectivityTick::wake(SsdpDevice *record)
{
    if (record->m_awake)
        return;
    record->m_awake = true;
    m_awake.append(record);
}

void ConnectivityTick::checkSubnet(SsdpDevice *record)
{
    if (record->m_subnetDue)
        return;
    record->m_subnetDue = true;
    m_subnetDue.append(record);
}

void ConnectivityTick::onTick()
{
    m_ticking = true;
    // Per record as a poll of its own did it: the connected flag first, then the subnet.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Records woken while this loop runs are appended and visited in the same pass.
    for (qsizetype i = 0; i < m_awake.size(); ++i) {
        SsdpDevice *d = m_awake.at(i);
        if (!d)
            continue;
        const bool stillConnected = d->pollConnectedAt(now);
        if (m_awake.at(i) != d)
            continue; // destroyed by a receiver of its signals
        if (!stillConnected) {
            d->m_awake = false;
            m_awake[i] = nullptr;
        }
    }
    // The interface list is read again at most every 2000 ms (InterfaceCache).
    const quint64 generation = InterfaceCache::generation();
    // A record is in m_subnetDue exactly while its flag is set, so that its destruction (by a
    // receiver of the signals below) finds and clears its place.
    if (generation != m_interfaceGeneration) {
        m_interfaceGeneration = generation;
        // Holes are records destroyed earlier in this tick (by a receiver of connectedChanged).
        for (SsdpDevice *d : std::as_const(m_subnetDue)) {
            if (d)
                d->m_subnetDue = false;
        }
        m_subnetDue.clear();
        for (qsizetype i = 0; i < m_all.size(); ++i) {
            if (SsdpDevice *d = m_all.at(i))
                d->refreshHostSameSubnet();
        }
    } else {
        for (qsizetype i = 0; i < m_subnetDue.size(); ++i) {
            SsdpDevice *d = m_subnetDue.at(i);
            if (!d)
                continue;
            m_subnetDue[i] = nullptr;
            d->m_subnetDue = false;
            d->refreshHostSameSubnet();
        }
    }
    m_ticking = false;
    m_awake.removeAll(nullptr);
    m_subnetDue.removeAll(nullptr);
    if (m_removedWhileTicking > 0) {
        m_all.removeAll(nullptr);
        m_removedWhileTicking = 0;
    }
    if (m_all.isEmpty())
        m_timer.stop();
}
