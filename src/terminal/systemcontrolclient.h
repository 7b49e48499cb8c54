#pragma once

#include "apisession.h"
#include "boardtoolfactories.h"
#include "codeproject.h"
#include "mediaservice.h"
#include "terminalcore.h"
#include "terminalpane.h"

#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QUrl>

class SystemCtl;

Q_DECLARE_LOGGING_CATEGORY(lcSystemControl)

// The per-board root of the board tools: turns the board's address into a logged-in API
// session and, once logged in, creates the terminal core, the media service and the code
// project client, and hands out the tools built on them. A new address rebuilds everything.
class SystemControlClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString currentBoardIp READ currentBoardIp WRITE setCurrentBoardIp NOTIFY currentBoardIpChanged)
public:
    struct Credentials
    {
        QString email;
        QString password;
    };

    static constexpr quint16 DefaultApiPort = 3000;

    explicit SystemControlClient(QObject *parent = nullptr);
    ~SystemControlClient() override;

    QString currentBoardIp() const { return m_currentBoardIp; }
    void setCurrentBoardIp(const QString &ip);
    // The API port (3000 on every board; other values serve simulators and tests).
    void setApiPort(quint16 port) { m_apiPort = port; }
    quint16 apiPort() const { return m_apiPort; }
    void setCredentials(const Credentials &credentials) { m_credentials = credentials; }
    Credentials credentials() const { return m_credentials; }

    // Also logs in again, in place, when the session of this address is not logged in (a
    // failed login is retried when the same board is selected again).
    virtual void reconnectBoard();
    bool isAuthenticated() const;
    // True while the client logs in again on its own after an expired session or a refused
    // shell (between sessionExpired and the next ready).
    bool isRecovering() const { return m_recovering; }
    // No-progress time-out of every HTTP request (0: the setting "board/http_timeout_s").
    void setHttpTimeoutMs(int ms) { m_httpTimeoutMs = ms; }
    static constexpr int FirstRetryDelayMs = 1000;
    static constexpr int MaxRetryDelayMs = 30000;

    ApiSession *session() const { return m_session; }
    TerminalCore *terminalCore() const { return m_terminal; }
    MediaService *mediaService() const { return m_media; }
    CodeProject *codeProject() const { return m_codeProject; }

    // Tool factories; each returns null while the service it needs does not exist.
    QWidget *createMediaExplorer(QWidget *parent = nullptr);
    QWidget *createPackageUpdateWidget(QWidget *parent = nullptr);
    QWidget *createTerminalTabs(QWidget *parent = nullptr);
    // On the given pane, or on the shared pane (created from the terminal core and remembered).
    SystemCtl *createSystemCtl(TerminalPane *pane = nullptr, QObject *parent = nullptr);
    // The pane the system-control tools share; a fresh one when the previous one closed.
    TerminalPane *sharedPane();

    static void setToolFactories(const BoardToolFactories &factories);
    static BoardToolFactories toolFactories();

public Q_SLOTS:
    void onSessionChecked(bool checked);
    void onLoginSucceeded();

Q_SIGNALS:
    void ready();
    void loginFailed(QString message);
    void sessionExpired();
    void aboutToReload();
    void currentBoardIpChanged();
    // The session ended under the client (expired token, shell refused after a board restart)
    // and it is logging in again by itself; ready() follows once it is back.
    void reconnecting();

private:
    void rebuildServices(const QUrl &url, const Credentials &credentials);
    void disposeServices();
    QUrl urlFor(const QString &ip) const;
    void loginNow();
    void onSessionExpired();
    void onSessionLoginFailed(const QString &message);
    void watchPane(TerminalPane *pane);

    QString m_currentBoardIp;
    QUrl m_baseUrl;
    quint16 m_apiPort = DefaultApiPort;
    Credentials m_credentials;
    QPointer<ApiSession> m_session;
    QPointer<TerminalCore> m_terminal;
    QPointer<MediaService> m_media;
    QPointer<CodeProject> m_codeProject;
    QPointer<TerminalPane> m_sharedPane;
    int m_httpTimeoutMs = 0;
    bool m_loginPending = false;
    bool m_recovering = false;
    int m_retryDelayMs = FirstRetryDelayMs;
    QTimer m_retry;
};
