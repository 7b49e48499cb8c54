#pragma once

#include "portownerlookup.h"

// The Windows form: runs "netstat", "tasklist" and "taskkill" as child processes with
// bounded waits (200 ms to start, 1500 ms or 2000 ms to finish).
class WindowsPortOwners : public IPortOwnerLookup
{
public:
    QList<PortOwner> udpPortOwners(quint16 port) override;
    bool killProcessTree(qint64 pid) override;
};
