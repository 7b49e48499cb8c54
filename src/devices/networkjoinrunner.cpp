/*
 * Runs the system commands that put an IPv4 address on an interface and reports one Result through
 * the finished signal. start checks the inputs again before running anything. On Windows it then
 * runs a PowerShell script, through a launcher when not an administrator. On Linux it first lists
 * the interface's addresses with ip, which needs no elevation, and runs ip address add, through
 * pkexec when not root, only when the address is missing. Each start bumps m_generation, and every
 * process callback compares the generation it captured, so the results of an older run are
 * dropped.
 */
#include "networkjoinrunner.h"

#include "administratorcheck.h"
#include "networkjoinrules.h"
#include "networkjoinscript.h"

#include <QLoggingCategory>
#include <QProcess>
#include <QStandardPaths>

Q_LOGGING_CATEGORY(lcNetworkJoin, "orlim.devices.networkjoin", QtInfoMsg)

namespace {

// The error text of a finished process: standard error, else standard output, trimmed.
QString failureText(QProcess *p)
{
    const QString err = QString::fromLocal8Bit(p->readAllStandardError()).trimmed();
    return err.isEmpty() ? QString::fromLocal8Bit(p->readAllStandardOutput()).trimmed() : err;
}

#ifndef Q_OS_WIN
// "ip" from the system folders first, so a program of that name elsewhere on PATH is not run
// with elevated rights.
QString ipProgram()
{
    const QString system = QStandardPaths::findExecutable(
        QStringLiteral("ip"), {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin"), QStringLiteral("/usr/bin"),
                               QStringLiteral("/bin")});
    // When no match is found in those folders, the bare name is left to QProcess to look up on
    // PATH.
    return system.isEmpty() ? QStringLiteral("ip") : system;
}

QString pkexecProgram()
{
    const QString system = QStandardPaths::findExecutable(QStringLiteral("pkexec"),
                                                          {QStringLiteral("/usr/bin"), QStringLiteral("/bin")});
    return system.isEmpty() ? QStringLiteral("pkexec") : system;
}

// pkexec's own exit codes: the user dismissed the dialog or is not authorised.
bool isElevationRefusal(int exitCode)
{
    return exitCode == 126 || exitCode == 127;
}
#endif

} // namespace

NetworkJoinRunner::NetworkJoinRunner(QObject *parent)
    : QObject(parent)
{
}

bool NetworkJoinRunner::isAdministrator() const
{
    // When m_adminOverride is set, it decides instead of the system check.
    return m_adminOverride ? *m_adminOverride : AdministratorCheck::isAdministrator();
}

QProcess *NetworkJoinRunner::newProcess()
{
    auto *p = new QProcess(this);
    // Keeping the channels separate keeps standard error out of the standard output that is parsed
    // as the ip listing or searched for OK:EXISTS.
    p->setProcessChannelMode(QProcess::SeparateChannels);
    return p;
}

bool NetworkJoinRunner::start(const QString &interfaceName, const QString &address, int prefix)
{
    // This is the only false return; refused input still returns true, after finished has already
    // been emitted.
    if (m_running)
        return false;
    // The flag is set before validation because finish(Refused) below clears it again.
    m_running = true;
    ++m_generation;
    if (!NetworkJoinRules::isUsableInterface(interfaceName) || !NetworkJoinRules::isDottedIPv4(address)
        || !NetworkJoinRules::isOfferedPrefix(prefix)) {
        // Quoted: the values may hold anything.
        qCWarning(lcNetworkJoin) << "[NetworkJoin] refused interface" << interfaceName.left(64) << "address"
                                 << address.left(64) << "prefix" << prefix;
        // This emits finished synchronously, before start returns.
        finish(Refused);
        return true;
    }
    qCInfo(lcNetworkJoin).noquote() << "[NetworkJoin] adding" << address << "/" << prefix << "to" << interfaceName;
#ifdef Q_OS_WIN
    runPowerShell(interfaceName, address, prefix);
#else
    runLinuxCheck(interfaceName, address, prefix);
#endif
    return true;
}

void NetworkJoinRunner::finish(Result result, const QString &detail)
{
    // The flag is cleared before the emit, so slots see isRunning as false and may start again.
    m_running = false;
    qCInfo(lcNetworkJoin).noquote() << "[NetworkJoin] finished" << result << detail.left(200);
    emit finished(result, detail);
}

#ifdef Q_OS_WIN

void NetworkJoinRunner::runPowerShell(const QString &interfaceName, const QString &address, int prefix)
{
    const QString script = NetworkJoinScript::addressScript(interfaceName, address, prefix);
    const bool admin = isAdministrator();
    const QString command =
        admin ? script : NetworkJoinScript::elevatedLauncher(NetworkJoinScript::encodeCommand(script));
    QProcess *p = newProcess();
    const quint64 generation = m_generation;
    // Only FailedToStart is handled here, because then no finished signal follows; other errors
    // end up in the finished handler below.
    connect(p, &QProcess::errorOccurred, this, [this, p, admin, generation](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || generation != m_generation)
            return;
        p->deleteLater();
        finish(admin ? StartFailed : ElevationFailed);
    });
    connect(p, &QProcess::finished, this, [this, p, admin, generation](int exitCode, QProcess::ExitStatus status) {
        p->deleteLater();
        if (generation != m_generation)
            return;
        const bool ok = status == QProcess::NormalExit && exitCode == 0;
        // Through the launcher only the exit code comes back, so success is Added, and any
        // failure, the user's refusal included, is ElevationFailed.
        if (!admin) {
            finish(ok ? Added : ElevationFailed);
            return;
        }
        const QString out = QString::fromLocal8Bit(p->readAllStandardOutput());
        // A direct run reports an address that is already present with OK:EXISTS in its output.
        if (ok)
            finish(out.contains(QLatin1String("OK:EXISTS")) ? AlreadyPresent : Added);
        else
            finish(Failed, failureText(p));
    });
    p->start(NetworkJoinScript::powerShellProgram(qEnvironmentVariable("SystemRoot")),
             NetworkJoinScript::powerShellArguments(command));
}

#else

void NetworkJoinRunner::runLinuxCheck(const QString &interfaceName, const QString &address, int prefix)
{
    // Listing needs no rights: only an address that is not there yet asks for elevation.
    QProcess *p = newProcess();
    const quint64 generation = m_generation;
    // The listing runs ip directly, so failing to start it is StartFailed, never an elevation
    // failure.
    connect(p, &QProcess::errorOccurred, this, [this, p, generation](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || generation != m_generation)
            return;
        p->deleteLater();
        finish(StartFailed);
    });
    connect(p, &QProcess::finished, this,
            [this, p, generation, interfaceName, address, prefix](int exitCode, QProcess::ExitStatus status) {
                p->deleteLater();
                if (generation != m_generation)
                    return;
                // A listing that fails ends the run as Failed without trying to add the address.
                if (status != QProcess::NormalExit || exitCode != 0) {
                    finish(Failed, failureText(p));
                    return;
                }
                // Reading one byte past the limit lets listsAddress see an oversized answer and
                // return false, which leads on to the add step.
                const QByteArray listing = p->read(NetworkJoinRules::MaxIpJsonBytes + 1);
                if (NetworkJoinRules::listsAddress(listing, address, prefix)) {
                    finish(AlreadyPresent);
                    return;
                }
                // The captured copies of the arguments carry into the second step, which starts
                // its own process under the same generation.
                runLinuxAdd(interfaceName, address, prefix);
            });
    p->start(ipProgram(), NetworkJoinRules::ipShowArguments(interfaceName));
}

void NetworkJoinRunner::runLinuxAdd(const QString &interfaceName, const QString &address, int prefix)
{
    const bool root = isAdministrator();
    QString program = ipProgram();
    QStringList arguments = NetworkJoinRules::ipAddArguments(interfaceName, address, prefix);
    if (!root) {
        arguments.prepend(program);
        program = pkexecProgram();
    }
    QProcess *p = newProcess();
    const quint64 generation = m_generation;
    connect(p, &QProcess::errorOccurred, this, [this, p, root, generation](QProcess::ProcessError error) {
        if (error != QProcess::FailedToStart || generation != m_generation)
            return;
        p->deleteLater();
        finish(root ? StartFailed : ElevationFailed);
    });
    connect(p, &QProcess::finished, this, [this, p, root, generation](int exitCode, QProcess::ExitStatus status) {
        p->deleteLater();
        if (generation != m_generation)
            return;
        if (status == QProcess::NormalExit && exitCode == 0) {
            finish(Added);
            return;
        }
        const QString text = failureText(p);
        // The exists text is tested first, so an address that is already present counts as success
        // even through pkexec; exit codes 126 and 127 count as a refusal only when pkexec was
        // used.
        if (status == QProcess::NormalExit && NetworkJoinRules::isAddressExistsError(text))
            finish(AlreadyPresent);
        else if (!root && status == QProcess::NormalExit && isElevationRefusal(exitCode))
            finish(ElevationFailed);
        else
            finish(Failed, text);
    });
    p->start(program, arguments);
}

#endif
