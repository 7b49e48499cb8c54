#pragma once

#include <QList>
#include <QNetworkInterface>

// The PC's interface list, asked of the operating system at most once per refresh period.
// Every record polls its subnet every 500 ms; those polls read this list instead of the
// system's. The finder's and scanner's interface checks refresh it.
class InterfaceCache
{
public:
    static constexpr int MaxAgeMs = 2000;

    static QList<QNetworkInterface> interfaces();
    static QNetworkInterface byIndex(int index);
    static QNetworkInterface byName(const QString &name);
    // Re-reads the list now (called by the 2000 ms interface checks).
    static QList<QNetworkInterface> refresh();
};
