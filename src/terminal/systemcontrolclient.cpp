#include "systemcontrolclient.h"

#include "terminaltabswidget.h"

#include "apisession.h"
#include "codeproject.h"
#include "mediaservice.h"
#include "systemctl.h"
#include "terminalcore.h"
#include "terminalpane.h"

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
    if (m_session && m_session->baseUrl() == url)
        return;
    rebuildServices(url, m_credentials);
    m_session->restoreSession();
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
}

void SystemControlClient::rebuildServices(const QUrl &url, const Credentials &credentials)
{
    qCInfo(lcSystemControl) << "[SystemControl] connecting to" << url.toString();
    emit aboutToReload();
    disposeServices();
    m_session = new ApiSession(this);
    // Nothing listens yet: the signals of this first check go unheard.
    m_session->setBaseUrl(url);
    m_baseUrl = url;
    m_credentials = credentials;
    connect(m_session, &ApiSession::sessionCheckedChanged, this, &SystemControlClient::onSessionChecked);
    connect(m_session, &ApiSession::loginSucceeded, this, &SystemControlClient::onLoginSucceeded);
    connect(m_session, &ApiSession::loginFailed, this, &SystemControlClient::loginFailed);
    connect(m_session, &ApiSession::sessionExpired, this, &SystemControlClient::sessionExpired);
}

void SystemControlClient::onSessionChecked(bool checked)
{
    Q_UNUSED(checked)
    if (m_session && m_session->token().isEmpty()) {
        qCDebug(lcSystemControl) << "[SystemControl] logging in as" << m_credentials.email;
        m_session->login(m_credentials.email, m_credentials.password);
    }
}

void SystemControlClient::onLoginSucceeded()
{
    if (!m_session)
        return;
    m_terminal = new TerminalCore(m_session, this);
    m_media = new MediaService(m_session);
    m_codeProject = new CodeProject(m_session, this);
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
