/*
 * Answers the port-owner questions on Windows by running system tools from the System32 folder and
 * parsing what they print. netstat lists the process ids on the port. One tasklist call per id
 * gives that process's image name, and taskkill ends a tree. Each tool run is synchronous and
 * bounded, so a hung tool costs at most the start and finish waits.
 */
#include "windowsportowners.h"

#include "windowsporttools.h"

#include <QProcess>

namespace {
constexpr int kStartMs = 200;
constexpr int kQueryMs = 1500;
constexpr int kKillMs = 2000;

QString tool(const char *name)
{
    return WindowsPortTools::systemToolPath(QLatin1String(name), qEnvironmentVariable("SystemRoot"));
}

// Runs a tool and returns its standard output; empty when it did not start or finish in time.
QString runTool(const QString &program, const QStringList &args)
{
    QProcess proc;
    proc.start(program, args, QIODevice::ReadOnly);
    if (!proc.waitForStarted(kStartMs))
        return {};
    // A tool that overruns is killed, and whatever it printed so far is still parsed.
    if (!proc.waitForFinished(kQueryMs)) {
        proc.kill();
        proc.waitForFinished(kStartMs);
    }
    return QString::fromLocal8Bit(proc.readAllStandardOutput());
}
} // namespace

QList<PortOwner> WindowsPortOwners::udpPortOwners(quint16 port)
{
    const QString netstat = runTool(tool("netstat"), WindowsPortTools::netstatArguments());
    QList<PortOwner> owners;
    for (qint64 pid : WindowsPortTools::parseNetstatUdpPids(netstat, port)) {
        const QString list = runTool(tool("tasklist"), WindowsPortTools::tasklistArguments(pid));
        owners.append(PortOwner{pid, WindowsPortTools::parseTasklistImageName(list)});
    }
    return owners;
}

bool WindowsPortOwners::killProcessTree(qint64 pid)
{
    QProcess proc;
    proc.start(tool("taskkill"), WindowsPortTools::taskkillArguments(pid), QIODevice::ReadOnly);
    if (!proc.waitForStarted(kStartMs))
        return false;
    // Success needs taskkill to exit on its own with code 0. A timeout counts as failure, even if
    // the kill went through.
    if (!proc.waitForFinished(kKillMs)) {
        proc.kill();
        proc.waitForFinished(kStartMs);
        return false;
    }
    return proc.exitStatus() == QProcess::NormalExit && proc.exitCode() == 0;
}
