#include "systemctl.h"

#include "ipv4settings.h"
#include "shellquote.h"
#include "terminalpane.h"

#include <QTimer>

Q_LOGGING_CATEGORY(lcSystemCtl, "orlim.terminal.systemctl", QtWarningMsg)

struct SystemCtl::Job
{
    QString command;
    QString sudoPassword;
    int timeoutMs = DefaultTimeoutMs;
    QTimer *timer = nullptr;
    bool done = false;
    // Where and under which id the command went, once sent.
    QPointer<TerminalPane> sentTo;
    quint64 paneCommandId = 0;
    // Waiting for the pane to connect or to come back after an interrupt.
    QList<QMetaObject::Connection> waits;

    void stopWaiting()
    {
        for (const QMetaObject::Connection &c : std::as_const(waits))
            QObject::disconnect(c);
        waits.clear();
    }
};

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
    auto job = std::make_shared<Job>();
    job->command = command;
    job->sudoPassword = sudoPassword;
    job->timeoutMs = timeoutMs;
    // The time-out runs from now, while the job waits in the queue too.
    job->timer = new QTimer(this);
    job->timer->setSingleShot(true);
    connect(job->timer, &QTimer::timeout, this, [this, job] { onTimeout(job); });
    job->timer->start(timeoutMs);
    m_queue.append(job);
    if (!m_running && !m_pane->isBusy())
        startNext();
}

QString SystemCtl::serviceNameError(const QString &service)
{
    return hasControlCharacter(service) ? tr("control character in service name") : QString();
}

void SystemCtl::restartService(const QString &service, const QString &sudoPassword)
{
    const QString command = QStringLiteral("sudo systemctl restart ") + shellQuote(service);
    const QString refused = serviceNameError(service);
    if (!refused.isEmpty()) {
        emit commandFinished(command, false, QString(), refused, -1);
        return;
    }
    runCommand(command, sudoPassword, DefaultTimeoutMs);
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
    if (m_running || m_queue.isEmpty())
        return;
    m_current = m_queue.takeFirst();
    m_running = true;
    qCDebug(lcSystemCtl) << "[SystemCtl] running" << m_current->command;
    dispatch(m_current);
}

void SystemCtl::dispatch(const std::shared_ptr<Job> &job, TerminalPane *given)
{
    if (job->done || job != m_current)
        return;
    job->stopWaiting();
    TerminalPane *pane = given ? given : usablePane();
    if (!pane) {
        report(job, false, QString(), QStringLiteral("no TerminalPane"), -1);
        return;
    }
    // A pane still opening its socket is waited for within the job's time-out, and the command
    // goes to it once it connected or failed (then refused at once). A pane waiting for its
    // shell after an interrupt is waited for too; one whose shell did not come back is replaced.
    if (pane->status() == TerminalPane::Connecting) {
        job->waits << connect(pane, &TerminalPane::statusChanged, this, [this, job, pane] { dispatch(job, pane); })
                   << connect(pane, &QObject::destroyed, this, [this, job] { dispatch(job); }, Qt::QueuedConnection);
        return;
    }
    if (pane->isSettling()) {
        job->waits << connect(pane, &TerminalPane::settled, this, [this, job] { dispatch(job); })
                   << connect(pane, &QObject::destroyed, this, [this, job] { dispatch(job); }, Qt::QueuedConnection);
        return;
    }
    QPointer<SystemCtl> self(this);
    QPointer<TerminalPane> guard(pane);
    job->sentTo = pane;
    pane->sendCmd(job->command, job->sudoPassword, [self, job](const QString &out, const QString &err, int code) {
        if (self)
            self->report(job, false, out, err, code);
    });
    if (!job->done && guard)
        job->paneCommandId = guard->runningCommandId();
}

void SystemCtl::onTimeout(const std::shared_ptr<Job> &job)
{
    if (job->done)
        return;
    // The board stops the command, so that the pane is free for the next one.
    if (job == m_current && job->sentTo && job->paneCommandId != 0)
        job->sentTo->cancelCmd(job->paneCommandId);
    QPointer<SystemCtl> self(this);
    emit commandTimedOut(job->command);
    if (self)
        report(job, true, QString(), QStringLiteral("timeout\n"), -100);
}

void SystemCtl::report(const std::shared_ptr<Job> &job, bool timedOut, const QString &out, const QString &err, int code)
{
    if (job->done)
        return;
    job->done = true;
    job->stopWaiting();
    if (job->timer) {
        job->timer->stop();
        job->timer->deleteLater();
        job->timer = nullptr;
    }
    if (job == m_current) {
        m_current.reset();
        m_running = false;
        // Reports never nest: the next job starts from the event loop.
        QMetaObject::invokeMethod(this, &SystemCtl::startNext, Qt::QueuedConnection);
    } else {
        m_queue.removeOne(job);
    }
    qCDebug(lcSystemCtl) << "[SystemCtl] finished" << job->command << "exit code" << code << (timedOut ? "(timed out)" : "");
    emit commandFinished(job->command, !timedOut && code == 0, out, err, code);
}
