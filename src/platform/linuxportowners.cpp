/*
 * Finds the processes that hold a local UDP port, and force-ends a process tree, by reading files
 * under a proc root that defaults to /proc. udpPortOwners first collects the socket inodes bound
 * to the port from the udp and udp6 tables. It then scans each process's fd folder for a link to
 * one of those inodes and reads that process's comm name. killProcessTree maps parents to children
 * from every stat file before sending SIGKILL, then polls until the process is gone or time runs
 * out. Every read is size-capped, and the process and fd scans stop at fixed counts.
 */
#include "linuxportowners.h"

#include "procnettables.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QSet>
#include <QThread>

#include <limits>

#ifdef Q_OS_LINUX
#include <cerrno>
#include <csignal>
#include <sys/types.h>
#include <unistd.h>
#endif

namespace {
constexpr int kKillWaitMs = 2000;
constexpr int kMaxProcesses = 100000;
constexpr int kMaxFdsPerProcess = 65536;

// Reads chunks of at most 64 KiB until maxBytes or an empty read. A file that cannot be opened
// gives empty data, which callers treat as absent.
QByteArray readBounded(const QString &path, qsizetype maxBytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QByteArray data;
    while (data.size() < maxBytes) {
        const QByteArray chunk = file.read(qMin<qsizetype>(65536, maxBytes - data.size()));
        if (chunk.isEmpty())
            break;
        data += chunk;
    }
    return data;
}

QByteArray readLink(const QString &path)
{
#ifdef Q_OS_LINUX
    char buf[256];
    const QByteArray encoded = QFile::encodeName(path);
    // readlink adds no terminating zero, so the returned length bounds the copy. A failure or
    // empty target gives empty data, which parses to inode 0.
    const ssize_t n = ::readlink(encoded.constData(), buf, sizeof buf);
    if (n <= 0)
        return {};
    return QByteArray(buf, int(n));
#else
    Q_UNUSED(path);
    return {};
#endif
}
} // namespace

LinuxPortOwners::LinuxPortOwners(const QString &procRoot)
    : m_procRoot(procRoot)
{
}

QList<qint64> LinuxPortOwners::processIds() const
{
    QList<qint64> pids;
    const QStringList names = QDir(m_procRoot).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &name : names) {
        bool ok = false;
        // Only all-digit entry names are processes; other folders such as "net" fail the number
        // check.
        const qint64 pid = name.toLongLong(&ok);
        if (ok && pid > 0)
            pids.append(pid);
        if (pids.size() >= kMaxProcesses)
            break;
    }
    return pids;
}

QList<PortOwner> LinuxPortOwners::udpPortOwners(quint16 port)
{
    QSet<quint64> inodes;
    for (const char *table : {"/net/udp", "/net/udp6"}) {
        const QByteArray text = readBounded(m_procRoot + QLatin1String(table), ProcNetTables::kMaxTableBytes);
        for (quint64 inode : ProcNetTables::parseUdpSocketInodes(text, port))
            inodes.insert(inode);
    }
    QList<PortOwner> owners;
    // With no matching socket, the process list is never scanned.
    if (inodes.isEmpty())
        return owners;

    for (qint64 pid : processIds()) {
        const QString fdDir = QStringLiteral("%1/%2/fd").arg(m_procRoot).arg(pid);
        // Processes of other users cannot be read: they are skipped.
        const QStringList fds = QDir(fdDir).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        int seen = 0;
        for (const QString &fd : fds) {
            if (++seen > kMaxFdsPerProcess)
                break;
            const quint64 inode = ProcNetTables::parseSocketLinkInode(readLink(fdDir + QLatin1Char('/') + fd));
            // Inode 0 means the link is not a socket or could not be read.
            if (inode == 0 || !inodes.contains(inode))
                continue;
            const QByteArray comm = readBounded(QStringLiteral("%1/%2/comm").arg(m_procRoot).arg(pid), 256);
            owners.append(PortOwner{pid, ProcNetTables::parseComm(comm)});
            // One match is enough, so a process holding several sockets on the port is listed
            // once.
            break;
        }
    }
    return owners;
}

QList<qint64> LinuxPortOwners::descendants(qint64 root) const
{
    QHash<qint64, QList<qint64>> children;
    for (qint64 pid : processIds()) {
        const auto info = ProcNetTables::parseStat(readBounded(QStringLiteral("%1/%2/stat").arg(m_procRoot).arg(pid), 4096));
        // A process naming itself as parent would loop the walk, and ppid 0 has no entry to hang
        // under, so both are left out of the map.
        if (info.valid && info.ppid > 0 && info.ppid != pid)
            children[info.ppid].append(pid);
    }
    QList<qint64> out;
    // Breadth-first from root. seen keeps any process from being added twice, so the result holds
    // each descendant once, root excluded, capped at kMaxProcesses.
    QSet<qint64> seen{root};
    QList<qint64> queue{root};
    while (!queue.isEmpty() && out.size() < kMaxProcesses) {
        const qint64 p = queue.takeFirst();
        for (qint64 c : children.value(p)) {
            if (seen.contains(c))
                continue;
            seen.insert(c);
            out.append(c);
            queue.append(c);
        }
    }
    return out;
}

bool LinuxPortOwners::isGone(qint64 pid) const
{
    const QByteArray stat = readBounded(QStringLiteral("%1/%2/stat").arg(m_procRoot).arg(pid), 4096);
    // A missing or unreadable stat file means the process has left the table.
    if (stat.isEmpty())
        return true;
    const auto info = ProcNetTables::parseStat(stat);
    // A zombie has ended; only its parent's wait is missing.
    return info.valid && (info.state == 'Z' || info.state == 'X');
}

bool LinuxPortOwners::killProcessTree(qint64 pid)
{
#ifdef Q_OS_LINUX
    // Refuses ids that do not fit pid_t, and this process itself. Ids of 0 and below would make
    // kill signal whole process groups.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == qint64(::getpid()))
        return false;
    // The tree is read before the kill because once the root dies its children are reparented and
    // can no longer be found through it.
    const QList<qint64> tree = descendants(pid);
    if (::kill(pid_t(pid), SIGKILL) != 0)
        return false;
    const qint64 self = qint64(::getpid());
    for (qint64 child : tree) {
        // The owner may be an ancestor of this process (the program that started it): ending
        // its tree must not end this process too.
        if (child != self)
            ::kill(pid_t(child), SIGKILL);
    }
    QDeadlineTimer deadline(kKillWaitMs);
    // Only the root is waited for; children are signalled once and not checked. The poll runs
    // every 10 ms for up to 2000 ms.
    while (!isGone(pid)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(10);
    }
    return true;
#else
    Q_UNUSED(pid);
    return false;
#endif
}
