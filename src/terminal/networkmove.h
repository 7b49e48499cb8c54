#pragma once

#include "systemcontrolclient.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class SystemCtl;

Q_DECLARE_LOGGING_CATEGORY(lcNetworkMove)

// One change of a board's IPv4 settings that may move the board to another address: the change
// is made with a revert scheduled on the board, the board is then reached again (on its new
// address when it moves, or when the change cut the channel) and the revert cancelled from
// there. When the board cannot be reached within FollowTimeoutMs, the revert brings it back to
// its previous settings by itself.
class NetworkMove : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QString connection;
        QString address;        // a.b.c.d/n, or empty
        QString gateway;
        QString dns;
        QString sudoPassword;
        QString currentAddress; // where the board answers now
        // The connection's address as read from the board (a.b.c.d/n); the board moves only
        // when the new address differs from it. Empty: compared with currentAddress.
        QString readAddress;
        quint16 apiPort = SystemControlClient::DefaultApiPort;
        SystemControlClient::Credentials credentials;
        int httpTimeoutMs = 0;
    };

    static constexpr int FollowTimeoutMs = 30000;
    static constexpr int RevertDelayS = 90;
    static constexpr int ApplyTimeoutMs = 15000;

    NetworkMove(SystemCtl *ctl, const Request &request, QObject *parent = nullptr);

    // The address the board will answer on (the new one, else the present one).
    QString targetAddress() const;
    bool movesAddress() const;
    // Checks and queues the change; finished() follows (at once when the input is refused).
    void start();
    // The command queued by start() (empty before, or when the input was refused).
    QString applyCommand() const { return m_applyCommand; }
    void setFollowTimeoutMs(int ms) { m_followTimeoutMs = ms; }
    // The exit code the apply command reported (negative: the channel dropped or timed out).
    int applyExitCode() const { return m_applyExitCode; }

Q_SIGNALS:
    // The board is being reached again on this address.
    void following(QString address);
    // ok: the board answers on address with its new settings and the revert is cancelled.
    void finished(bool ok, QString address, QString message);

private:
    void onApplyReport(const QString &command, bool ok, const QString &out, const QString &err, int code);
    void follow();
    void probe();
    void onProbeReady();
    void finish(bool ok, const QString &address, const QString &message);

    QPointer<SystemCtl> m_ctl;
    Request m_request;
    QString m_marker;
    QString m_applyCommand;
    QPointer<SystemControlClient> m_probe;
    QPointer<SystemCtl> m_probeCtl;
    QTimer m_deadline;
    QTimer m_retry;
    bool m_done = false;
    int m_applyExitCode = -1;
    bool m_reported = false;
    int m_followTimeoutMs = FollowTimeoutMs;
};
