#pragma once

#include <QList>
#include <QNetworkInterface>

// The PC's interface list, asked of the operating system at most once per refresh period.
// Records read their subnet from this list instead of the system's. The finder's and scanner's
// interface checks and the records' connectivity tick refresh it; a generation number tells
// readers when what they computed from it may have changed.
class InterfaceCache
{
public:
    static constexpr int MaxAgeMs = 2000;

    static QList<QNetworkInterface> interfaces();
    static QNetworkInterface byIndex(int index);
    static QNetworkInterface byName(const QString &name);
    // Re-reads the list now (called by the 2000 ms interface checks).
    static QList<QNetworkInterface> refresh();
    // Goes up whenever a refresh finds interfaces, their flags or their IPv4 networks changed;
    // re-reads the list first when it is older than MaxAgeMs.
    static quint64 generation();
};
