#pragma once

#include "portownerlookup.h"

#include <QString>

// The Linux form: owners come from the kernel's tables (/proc/net/udp and udp6 give the
// socket inode of the local port; /proc/<pid>/fd links name the sockets a process holds;
// /proc/<pid>/comm gives the image name). Ending a process sends SIGKILL to it and to
// every descendant, and succeeds when the process is gone within 2000 ms.
class LinuxPortOwners : public IPortOwnerLookup
{
public:
    explicit LinuxPortOwners(const QString &procRoot = QStringLiteral("/proc"));

    QList<PortOwner> udpPortOwners(quint16 port) override;
    bool killProcessTree(qint64 pid) override;

private:
    QList<qint64> processIds() const;
    QList<qint64> descendants(qint64 pid) const;
    bool isGone(qint64 pid) const;

    QString m_procRoot;
};
