/*
 * Carries out one IPv4 change on the board, with a timed revert behind it. start sends
 * applyWithRevertCommand through the current SystemCtl; onApplyReport ends on a failure the board
 * reported, cancels the revert over the same channel when the address stays, and otherwise calls
 * follow. follow starts the deadline and probes the target address with a new SystemControlClient,
 * retrying every second until its SystemCtl runs cancelRevertCommand. finish sets m_done, which
 * every handler checks first, stops the timers, deletes the probe objects later and emits finished
 * once.
 */
#include "networkmove.h"

#include "ipv4settings.h"
#include "systemctl.h"

#include <QUuid>

Q_LOGGING_CATEGORY(lcNetworkMove, "orlim.terminal.networkmove", QtInfoMsg)

namespace {
constexpr int ProbeRetryMs = 1000;
}

NetworkMove::NetworkMove(SystemCtl *ctl, const Request &request, QObject *parent)
    : QObject(parent)
    , m_ctl(ctl)
    , m_request(request)
    , m_marker(QUuid::createUuid().toString(QUuid::Id128))
{
    m_deadline.setSingleShot(true);
    m_retry.setSingleShot(true);
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        // Reports the old address, where the message says the board goes back once the revert
        // runs.
        finish(false, m_request.currentAddress,
               tr("The board did not answer on %1 within %2 s; it returns to its previous network settings by itself "
                  "within %3 s.")
                   .arg(targetAddress())
                   .arg(m_followTimeoutMs / 1000)
                   .arg(RevertDelayS));
    });
    connect(&m_retry, &QTimer::timeout, this, &NetworkMove::probe);
}

QString NetworkMove::targetAddress() const
{
    return movesAddress() ? m_request.address.trimmed().section(QLatin1Char('/'), 0, 0) : m_request.currentAddress;
}

bool NetworkMove::movesAddress() const
{
    const QString next = m_request.address.trimmed().section(QLatin1Char('/'), 0, 0);
    if (next.isEmpty())
        return false;
    // The address the board is reached on may not be its own (a forwarded port, another
    // interface): an address rewritten unchanged does not move it.
    const QString before = m_request.readAddress.trimmed().section(QLatin1Char('/'), 0, 0);
    return next != (before.isEmpty() ? m_request.currentAddress : before) && next != m_request.currentAddress;
}

void NetworkMove::start()
{
    const Ipv4Settings::Command built = Ipv4Settings::applyWithRevertCommand(
        m_request.connection, m_request.address, m_request.gateway, m_request.dns, m_marker, RevertDelayS);
    // The input error takes precedence over "Not connected", which takes precedence over "No
    // network changes".
    if (!built.error.isEmpty() || built.command.isEmpty() || !m_ctl) {
        finish(false, m_request.currentAddress,
               !built.error.isEmpty() ? built.error : !m_ctl ? tr("Not connected") : tr("No network changes"));
        return;
    }
    // Reports are matched by command text, so the exact string is kept to recognise this command's
    // report.
    m_applyCommand = built.command;
    connect(m_ctl, &SystemCtl::commandFinished, this, &NetworkMove::onApplyReport);
    // A queue that goes away before it reported (its board connection was rebuilt) is a
    // channel lost: the board is looked for where it should now answer.
    connect(m_ctl, &QObject::destroyed, this, [this] {
        if (m_applyExitCode == -1 && !m_reported)
            follow();
    });
    qCInfo(lcNetworkMove) << "[NetworkMove] applying on" << m_request.currentAddress << "-> board at" << targetAddress();
    m_ctl->runCommand(m_applyCommand, m_request.sudoPassword, ApplyTimeoutMs);
}

void NetworkMove::onApplyReport(const QString &command, bool ok, const QString &out, const QString &err, int code)
{
    if (command != m_applyCommand || m_done)
        return;
    disconnect(m_ctl, &SystemCtl::commandFinished, this, &NetworkMove::onApplyReport);
    m_reported = true;
    m_applyExitCode = code;
    // A report from the board itself (the command ran and failed) ends the change: the revert
    // was only scheduled once the settings were written, and then brings them back.
    if (!ok && code >= 0) {
        const QString text = !err.trimmed().isEmpty() ? err.trimmed() : !out.trimmed().isEmpty() ? out.trimmed() : tr("Network config failed");
        finish(false, m_request.currentAddress, text);
        return;
    }
    // Done, or the channel dropped as the connection went down (expected when the address
    // moves): reach the board where it now answers and cancel the revert from there.
    if (ok && !movesAddress() && m_ctl) {
        connect(m_ctl, &SystemCtl::commandFinished, this,
                [this, cancel = Ipv4Settings::cancelRevertCommand(m_marker)](const QString &c, bool done, const QString &,
                                                                              const QString &e, int) {
                    if (c != cancel || m_done)
                        return;
                    if (done)
                        finish(true, m_request.currentAddress, QString());
                    else
                        follow();   // try again over a fresh login
                    Q_UNUSED(e)
                });
        m_ctl->runCommand(Ipv4Settings::cancelRevertCommand(m_marker), m_request.sudoPassword, ApplyTimeoutMs);
        return;
    }
    follow();
}

void NetworkMove::follow()
{
    // The active deadline keeps a second call, from the destroyed signal and a report together,
    // from restarting the follow.
    if (m_done || m_deadline.isActive())
        return;
    qCInfo(lcNetworkMove) << "[NetworkMove] following the board to" << targetAddress();
    emit following(targetAddress());
    m_deadline.start(m_followTimeoutMs);
    probe();
}

void NetworkMove::probe()
{
    if (m_done)
        return;
    // The client is created once, pointed at the target; later calls after a failed login use
    // reconnectBoard on it, and the retry timer repeats until finish stops it.
    if (!m_probe) {
        m_probe = new SystemControlClient(this);
        m_probe->setApiPort(m_request.apiPort);
        m_probe->setCredentials(m_request.credentials);
        if (m_request.httpTimeoutMs > 0)
            m_probe->setHttpTimeoutMs(m_request.httpTimeoutMs);
        connect(m_probe, &SystemControlClient::ready, this, &NetworkMove::onProbeReady);
        connect(m_probe, &SystemControlClient::loginFailed, this, [this](const QString &message) {
            qCDebug(lcNetworkMove) << "[NetworkMove] not there yet:" << message;
            m_retry.start(ProbeRetryMs);
        });
        m_probe->setCurrentBoardIp(targetAddress());
        return;
    }
    m_probe->reconnectBoard();
}

void NetworkMove::onProbeReady()
{
    // A set m_probeCtl keeps a second ready signal from starting a parallel cancel; after a failed
    // cancel it is cleared so the delayed retry can pass.
    if (m_done || !m_probe || m_probeCtl)
        return;
    m_probeCtl = m_probe->createSystemCtl(nullptr, this);
    if (!m_probeCtl) {
        m_retry.start(ProbeRetryMs);
        return;
    }
    const QString cancel = Ipv4Settings::cancelRevertCommand(m_marker);
    connect(m_probeCtl, &SystemCtl::commandFinished, this,
            [this, cancel](const QString &command, bool ok, const QString &, const QString &err, int) {
                if (command != cancel || m_done)
                    return;
                if (ok) {
                    finish(true, targetAddress(), QString());
                    return;
                }
                qCDebug(lcNetworkMove) << "[NetworkMove] cancelling the revert failed:" << err;
                // Within the deadline, try again.
                m_probeCtl->deleteLater();
                m_probeCtl = nullptr;
                QTimer::singleShot(ProbeRetryMs, this, &NetworkMove::onProbeReady);
            });
    m_probeCtl->runCommand(cancel, m_request.sudoPassword, ApplyTimeoutMs);
}

void NetworkMove::finish(bool ok, const QString &address, const QString &message)
{
    // Only the first call acts; late reports, retries and timer timeouts after it are ignored.
    if (m_done)
        return;
    m_done = true;
    m_deadline.stop();
    m_retry.stop();
    if (m_probeCtl)
        m_probeCtl->deleteLater();
    if (m_probe)
        m_probe->deleteLater();
    qCInfo(lcNetworkMove) << "[NetworkMove]" << (ok ? "done, board at" : "failed, board at") << address << message;
    emit finished(ok, address, message);
}
