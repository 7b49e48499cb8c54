#pragma once

#include "portowner.h"

#include <memory>

// Finds the processes that own a local UDP port and ends a process with its children.
// Both forms (the Windows command-line tools, the Linux kernel tables) give the same results.
class IPortOwnerLookup
{
public:
    virtual ~IPortOwnerLookup() = default;

    // Owners of the local UDP port, each process once, in no particular order.
    virtual QList<PortOwner> udpPortOwners(quint16 port) = 0;
    // Ends the process and its child processes, forced. True when the process is gone.
    virtual bool killProcessTree(qint64 pid) = 0;

    // The form for the platform this runs on.
    static std::unique_ptr<IPortOwnerLookup> createDefault();
};
