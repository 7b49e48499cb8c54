#include "systemcontrolclient.h"

#include "terminaltabswidget.h"

#include "apisession.h"
#include "codeproject.h"
#include "mediaservice.h"
#include "systemctl.h"
#include "terminalcore.h"
#include "terminalpane.h"

#include <QNetworkRequest>
#include <QRegularExpression>
#include <QWebSocket>

Q_LOGGING_CATEGORY(lcSystemControl, "orlim.terminal.systemcontrol", QtInfoMsg)

namespace {
BoardToolFactories &factories()
{
    static BoardToolFactories f;
    return f;
}
} // namespace

void SystemControlClient::setToolFactories(const BoardToolFactories &f)
{
    factories() = f;
}

BoardToolFactories SystemControlClient::toolFactories()
{
    return factories();
}

SystemControlClient::SystemControlClient(QObject *parent)
    : QObject(parent)
{
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &SystemControlClient::loginNow);
}

SystemControlClient::~SystemControlClient()
{
    // Not a child: destroyed with the client like the rest.
    delete m_media.data();
}

void SystemControlClient::setCurrentBoardIp(const QString &ip)
{
    if (ip == m_currentBoardIp)
        return;
    m_currentBoardIp = ip;
    emit currentBoardIpChanged();
    reconnectBoard();
}

QUrl SystemControlClient::urlFor(const QString &ip) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(ip);
    url.setPort(m_apiPort);
    return url;
}

void SystemControlClient::reconnectBoard()
{
    if (m_currentBoardIp.isEmpty())
        return;
    const QUrl url = urlFor(m_currentBoardIp);
    if (m_session && m_session->baseUrl() == url) {
        // The same board again: only a session that is not logged in (its login failed, or
        // it is being recovered) logs in again, at once. While its first check runs, the login
        // follows from that check.
        if (!m_session->isAuthenticated() && m_session->sessionChecked()) {
            m_retry.stop();
            loginNow();
        }
        return;
    }
    rebuildServices(url, m_credentials);
    m_session->restoreSession();
}

void SystemControlClient::loginNow()
{
    if (!m_session || m_loginPending)
        return;
    m_loginPending = true;
    qCDebug(lcSystemControl) << "[SystemControl] logging in as" << m_credentials.email;
    m_session->login(m_credentials.email, m_credentials.password);
}

void SystemControlClient::onSessionExpired()
{
    if (m_recovering)
        return;   // already logging in again (several requests fail at once)
    qCInfo(lcSystemControl) << "[SystemControl] session ended on" << m_baseUrl.toString() << "- logging in again";
    m_recovering = true;
    m_retryDelayMs = FirstRetryDelayMs;
    emit sessionExpired();
    emit reconnecting();
    loginNow();
}

void SystemControlClient::onSessionLoginFailed(const QString &message)
{
    m_loginPending = false;
    const int status = m_session ? m_session->lastLoginStatus() : 0;
    // While recovering, a board that does not answer (restarting, address moving) is tried
    // again with a growing delay; refused credentials are reported and not tried again.
    if (m_recovering && status != 401 && status != 403) {
        qCInfo(lcSystemControl) << "[SystemControl] login failed, next attempt in" << m_retryDelayMs << "ms:" << message;
        m_retry.start(m_retryDelayMs);
        m_retryDelayMs = qMin(m_retryDelayMs * 2, MaxRetryDelayMs);
        emit reconnecting();
        return;
    }
    m_recovering = false;
    emit loginFailed(message);
}

void SystemControlClient::watchPane(TerminalPane *pane)
{
    // A shell refused with 401/403 (the board restarted with new tokens, or the token expired)
    // ends the session as an HTTP 401 does. The refusal of a request made with an earlier
    // token says nothing about the present one.
    QWebSocket *socket = pane->socket();
    connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this, socket] {
        static const QRegularExpression refused(QStringLiteral("\\b(401|403)\\b"));
        if (!m_session || !refused.match(socket->errorString()).hasMatch())
            return;
        const QByteArray sent = socket->request().rawHeader("Authorization");
        if (!m_session->isAuthenticated() || sent != "Bearer " + m_session->token().toUtf8())
            return;
        qCInfo(lcSystemControl) << "[SystemControl] shell refused:" << socket->errorString();
        m_session->clearSession();
        onSessionExpired();
    });
}

void SystemControlClient::disposeServices()
{
    if (m_terminal)
        m_terminal->deleteLater();
    delete m_media.data();
    if (m_codeProject)
        m_codeProject->deleteLater();
    if (m_session) {
        // The old session's signals no longer speak for this client.
        m_session->disconnect(this);
        m_session->deleteLater();
    }
    m_terminal = nullptr;
    m_media = nullptr;
    m_codeProject = nullptr;
    m_session = nullptr;
    m_sharedPane = nullptr;
    m_loginPending = false;
    m_recovering = false;
    m_retry.stop();
}

void SystemControlClient::rebuildServices(const QUrl &url, const Credentials &credentials)
{
    qCInfo(lcSystemControl) << "[SystemControl] connecting to" << url.toString();
    emit aboutToReload();
    disposeServices();
    m_session = new ApiSession(this);
    if (m_httpTimeoutMs > 0)
        m_session->setHttpTimeoutMs(m_httpTimeoutMs);
    // Nothing listens yet: the signals of this first check go unheard.
    m_session->setBaseUrl(url);
    m_baseUrl = url;
    m_credentials = credentials;
    connect(m_session, &ApiSession::sessionCheckedChanged, this, &SystemControlClient::onSessionChecked);
    connect(m_session, &ApiSession::loginSucceeded, this, &SystemControlClient::onLoginSucceeded);
    connect(m_session, &ApiSession::loginFailed, this, &SystemControlClient::onSessionLoginFailed);
    connect(m_session, &ApiSession::sessionExpired, this, &SystemControlClient::onSessionExpired);
}

void SystemControlClient::onSessionChecked(bool checked)
{
    Q_UNUSED(checked)
    if (m_session && m_session->token().isEmpty())
        loginNow();
}

void SystemControlClient::onLoginSucceeded()
{
    if (!m_session)
        return;
    m_loginPending = false;
    m_recovering = false;
    m_retry.stop();
    m_retryDelayMs = FirstRetryDelayMs;
    // A login again in place keeps the services: they ride on the same session, now with a
    // new token; panes waiting to reconnect use it.
    if (!m_terminal) {
        m_terminal = new TerminalCore(m_session, this);
        connect(m_terminal, &TerminalCore::paneCreated, this, &SystemControlClient::watchPane);
        m_media = new MediaService(m_session);
        m_codeProject = new CodeProject(m_session, this);
    }
    qCInfo(lcSystemControl) << "[SystemControl] ready on" << m_baseUrl.toString();
    emit ready();
}

bool SystemControlClient::isAuthenticated() const
{
    return m_session && !m_session->token().isEmpty();
}

QWidget *SystemControlClient::createMediaExplorer(QWidget *parent)
{
    if (!m_media || !factories().mediaExplorer)
        return nullptr;
    return factories().mediaExplorer(m_media, parent);
}

QWidget *SystemControlClient::createPackageUpdateWidget(QWidget *parent)
{
    if (!m_codeProject || !m_terminal || !factories().packageUpdate)
        return nullptr;
    return factories().packageUpdate(this, parent);
}

QWidget *SystemControlClient::createTerminalTabs(QWidget *parent)
{
    if (!m_terminal)
        return nullptr;
    if (factories().terminalTabs)
        return factories().terminalTabs(m_terminal, parent);
    auto *tabs = new TerminalTabsWidget(m_terminal, parent);
    tabs->show();
    return tabs;
}

TerminalPane *SystemControlClient::sharedPane()
{
    if (!m_terminal)
        return nullptr;
    if (!m_sharedPane || m_sharedPane->status() == TerminalPane::Closed)
        m_sharedPane = m_terminal->createPane();
    return m_sharedPane;
}

SystemCtl *SystemControlClient::createSystemCtl(TerminalPane *pane, QObject *parent)
{
    if (!m_terminal)
        return nullptr;
    auto *ctl = new SystemCtl(pane ? pane : sharedPane(), parent);
    // When the pane's socket closes the core deletes it; the queue then goes on over a fresh one.
    if (pane) {
        QPointer<TerminalCore> core(m_terminal);
        ctl->setPaneProvider([core]() -> TerminalPane * { return core ? core->createPane() : nullptr; });
    } else {
        QPointer<SystemControlClient> self(this);
        QPointer<TerminalCore> core(m_terminal);
        ctl->setPaneProvider([self, core]() -> TerminalPane * {
            // Only while the core that made the first pane lives: after a rebuild the tool is stale.
            return self && core && self->m_terminal == core ? self->sharedPane() : nullptr;
        });
    }
    return ctl;
}
