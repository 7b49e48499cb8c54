#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

class TerminalPane;

Q_DECLARE_LOGGING_CATEGORY(lcSystemCtl)

// Runs administrative shell commands on the board one at a time over one terminal pane: a
// queue, a time-out per command counted from the moment it was queued, one report per command.
// A command that times out is interrupted on the board and the queue goes on.
class SystemCtl : public QObject
{
    Q_OBJECT
public:
    // Gives a fresh pane when the one in use is gone (its socket closed); may return null.
    using PaneProvider = std::function<TerminalPane *()>;

    static constexpr int DefaultTimeoutMs = 15000;

    explicit SystemCtl(TerminalPane *pane, QObject *parent = nullptr);

    TerminalPane *pane() const { return m_pane; }
    void setPaneProvider(PaneProvider provider) { m_provider = std::move(provider); }

    void runCommand(const QString &command, const QString &sudoPassword, int timeoutMs = DefaultTimeoutMs);
    // A service name holding a control character is refused and nothing is sent.
    void restartService(const QString &service, const QString &sudoPassword);
    // Why restartService refuses this name; empty when it is accepted.
    static QString serviceNameError(const QString &service);
    // Queues the NetworkManager rewrite of a connection's IPv4 settings. Returns an empty
    // string when queued (or when there is nothing to change); otherwise the reason the input
    // was refused, which is also reported through commandFinished, and nothing is sent.
    QString applyIpv4(const QString &connection, const QString &address, const QString &gateway, const QString &dns,
                      const QString &sudoPassword);

    int pendingCount() const { return int(m_queue.size()); }
    bool isRunning() const { return m_running; }

Q_SIGNALS:
    void commandFinished(QString command, bool ok, QString stdoutBuf, QString stderrBuf, int exitCode);
    void commandTimedOut(QString command);

private:
    struct Job;

    TerminalPane *usablePane();
    void startNext();
    // Sends the job to the given pane, or to the usable one, or waits for it.
    void dispatch(const std::shared_ptr<Job> &job, TerminalPane *given = nullptr);
    void onTimeout(const std::shared_ptr<Job> &job);
    void report(const std::shared_ptr<Job> &job, bool timedOut, const QString &out, const QString &err, int code);

    QPointer<TerminalPane> m_pane;
    PaneProvider m_provider;
    QList<std::shared_ptr<Job>> m_queue;
    std::shared_ptr<Job> m_current;
    bool m_running = false;
};
