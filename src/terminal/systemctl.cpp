#include "systemctl.h"

#include "ipv4settings.h"
#include "shellquote.h"
#include "terminalpane.h"

#include <QTimer>

#include <memory>

Q_LOGGING_CATEGORY(lcSystemCtl, "orlim.terminal.systemctl", QtWarningMsg)

SystemCtl::SystemCtl(TerminalPane *pane, QObject *parent)
    : QObject(parent)
    , m_pane(pane)
{
}

TerminalPane *SystemCtl::usablePane()
{
    // A pane deleted after its socket closed is replaced by a fresh one when a provider exists.
    if ((!m_pane || m_pane->status() == TerminalPane::Closed) && m_provider)
        m_pane = m_provider();
    return m_pane;
}

void SystemCtl::runCommand(const QString &command, const QString &sudoPassword, int timeoutMs)
{
    if (!usablePane()) {
        emit commandFinished(command, false, QString(), QStringLiteral("no TerminalPane"), -1);
        return;
    }
    m_queue.enqueue({command, sudoPassword, timeoutMs});
    if (!m_pane->isBusy() && !m_running)
        startNext();
}

void SystemCtl::restartService(const QString &service, const QString &sudoPassword)
{
    runCommand(QStringLiteral("sudo systemctl restart ") + shellQuote(service), sudoPassword, DefaultTimeoutMs);
}

QString SystemCtl::applyIpv4(const QString &connection, const QString &address, const QString &gateway, const QString &dns,
                             const QString &sudoPassword)
{
    const Ipv4Settings::Command built = Ipv4Settings::applyCommand(connection, address, gateway, dns);
    if (!built.error.isEmpty()) {
        // Reported like a failed command, so that a caller waiting for the modify report ends.
        emit commandFinished(QStringLiteral("sudo nmcli connection modify ") + shellQuote(connection), false, QString(),
                             built.error + QLatin1Char('\n'), -1);
        return built.error;
    }
    if (!built.command.isEmpty())
        runCommand(built.command, sudoPassword, DefaultTimeoutMs);
    return QString();
}

void SystemCtl::startNext()
{
    if (m_running || m_queue.isEmpty() || !usablePane())
        return;
    const Job job = m_queue.dequeue();
    m_running = true;
    qCDebug(lcSystemCtl) << "[SystemCtl] running" << job.command;

    auto done = std::make_shared<bool>(false);
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    QPointer<SystemCtl> self(this);
    QPointer<QTimer> guardTimer(timer);
    auto connectionWait = std::make_shared<QMetaObject::Connection>();
    auto connectionGone = std::make_shared<QMetaObject::Connection>();

    // The one report of this job, from whichever path comes first.
    auto report = [self, done, guardTimer, connectionWait, connectionGone, command = job.command](bool timedOut, const QString &out,
                                                                                 const QString &err, int code) {
        if (!self || *done)
            return;
        *done = true;
        QObject::disconnect(*connectionWait);
        QObject::disconnect(*connectionGone);
        if (guardTimer) {
            guardTimer->stop();
            guardTimer->deleteLater();
        }
        self->m_running = false;
        qCDebug(lcSystemCtl) << "[SystemCtl] finished" << command << "exit code" << code << (timedOut ? "(timed out)" : "");
        emit self->commandFinished(command, !timedOut && code == 0, out, err, code);
        if (self)
            QMetaObject::invokeMethod(self, &SystemCtl::startNext, Qt::QueuedConnection);
    };

    connect(timer, &QTimer::timeout, this, [self, done, report, command = job.command] {
        if (!self || *done)
            return;
        emit self->commandTimedOut(command);
        report(true, QString(), QStringLiteral("timeout\n"), -100);
    });
    timer->start(job.timeoutMs);

    auto send = [self, done, report, job] {
        if (!self || *done)
            return;
        TerminalPane *pane = self->m_pane;
        if (!pane) {
            report(false, QString(), QStringLiteral("no TerminalPane"), -1);
            return;
        }
        pane->sendCmd(job.command, job.sudoPassword, [report](const QString &out, const QString &err, int code) {
            report(false, out, err, code);
        });
    };

    // A pane still opening its socket (a fresh one, or one reconnecting) is waited for, within
    // the job's time-out, instead of failing the command at once.
    if (m_pane->status() == TerminalPane::Connecting) {
        *connectionWait = connect(m_pane, &TerminalPane::statusChanged, this, [self, send, connectionWait, connectionGone] {
            if (!self || !self->m_pane || self->m_pane->status() == TerminalPane::Connecting)
                return;
            QObject::disconnect(*connectionWait);
            QObject::disconnect(*connectionGone);
            send();
        });
        *connectionGone = connect(m_pane, &QObject::destroyed, this, [send] { send(); }, Qt::QueuedConnection);
        return;
    }
    send();
}
