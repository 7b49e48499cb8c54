#pragma once

#include <QList>
#include <QObject>
#include <QTimer>

class SsdpDevice;

// One 500 ms tick for all the records of a thread instead of a timer per record. A record is
// visited on a tick only while its connected flag can change, that is from a sighting until it
// has been found silent and disconnected; an idle record costs nothing. The subnet flag only
// depends on the record's address and interface and on the PC's interfaces: a record re-checks
// it on its first tick, and every record once when the interfaces change.
class ConnectivityTick : public QObject
{
    Q_OBJECT
public:
    // The tick of the calling thread, created on first use (parented to the application when
    // that lives in this thread, so it goes with it).
    static ConnectivityTick *forCurrentThread();

    void add(SsdpDevice *record);
    void remove(SsdpDevice *record);
    // A sighting: visit the record from the next tick on, until it is disconnected again.
    void wake(SsdpDevice *record);
    // Re-check the record's subnet on the next tick (a new record, or a flag set from outside).
    void checkSubnet(SsdpDevice *record);

    qsizetype recordCount() const { return m_all.size() - m_removedWhileTicking; }
    qsizetype awakeCount() const;
    int intervalMs() const { return m_timer.interval(); }

private:
    explicit ConnectivityTick(QObject *parent);
    void onTick();
    static void drop(QList<SsdpDevice *> &list, SsdpDevice *record, bool ticking);

    QTimer m_timer;
    QList<SsdpDevice *> m_all;
    QList<SsdpDevice *> m_awake;
    QList<SsdpDevice *> m_subnetDue;
    quint64 m_interfaceGeneration = 0;
    bool m_ticking = false;
    qsizetype m_removedWhileTicking = 0;
};
