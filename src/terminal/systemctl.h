#pragma once

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QQueue>
#include <QString>

#include <functional>

class TerminalPane;

Q_DECLARE_LOGGING_CATEGORY(lcSystemCtl)

// Runs administrative shell commands on the board one at a time over one terminal pane: a
// queue, a time-out per command, one report per command.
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
    void restartService(const QString &service, const QString &sudoPassword);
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
    struct Job
    {
        QString command;
        QString sudoPassword;
        int timeoutMs = DefaultTimeoutMs;
    };

    TerminalPane *usablePane();
    void startNext();

    QPointer<TerminalPane> m_pane;
    PaneProvider m_provider;
    QQueue<Job> m_queue;
    bool m_running = false;
};
