#include "boardtoolpanel.h"

#include "boardheader.h"
#include "boardwatch.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <utility>

BoardToolPanel::BoardToolPanel(const SystemControlClient::Credentials &credentials, ToolFactory makeTool,
                               QWidget *parent)
    : QWidget(parent)
    , m_makeTool(std::move(makeTool))
    , m_layout(new QVBoxLayout(this))
    , m_label(new QLabel(tr("No device selected"), this))
    , m_retryButton(new QPushButton(tr("Retry"), this))
    , m_header(new BoardHeader(this))
    , m_boardState(new QLabel(this))
    , m_client(new SystemControlClient(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->addWidget(m_header);
    m_boardState->setObjectName(QStringLiteral("boardState"));
    m_boardState->setStyleSheet(QStringLiteral("color: #F6DADA; padding: 2px 4px;"));
    m_boardState->hide();
    m_layout->addWidget(m_boardState);
    m_label->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(m_label, 1);
    m_layout->addWidget(m_retryButton, 0, Qt::AlignHCenter);
    m_retryButton->hide();
    m_client->setCredentials(credentials);
    connect(m_retryButton, &QPushButton::clicked, this, [this]() {
        if (!m_client || m_client->currentBoardIp().isEmpty())
            return;
        showStatus(tr("Connecting..."));
        m_client->reconnectBoard();
    });

    // A silent board: said at the top, and its tool greyed until it answers again.
    m_watch = new BoardWatch(this);
    m_watch->follow(m_client);
    connect(m_watch, &BoardWatch::respondingChanged, this, [this](bool responding) {
        m_boardState->setText(responding ? QString() : m_watch->notRespondingText());
        m_boardState->setVisible(!responding);
        if (m_tool)
            m_tool->setEnabled(responding);
    });

    connect(m_client.data(), &SystemControlClient::aboutToReload, this, [this]() {
        dropTool();
        showStatus(tr("Connecting..."));
    });
    connect(m_client.data(), &SystemControlClient::ready, this, &BoardToolPanel::onReady);
    // The client stays: the next selection change or login fills the panel again.
    connect(m_client.data(), &SystemControlClient::loginFailed, this, [this](const QString &message) {
        dropTool();
        showStatus(tr("Login failed: %1").arg(message));
        m_retryButton->show();
    });
    connect(m_client.data(), &SystemControlClient::reconnecting, this, [this]() {
        dropTool();
        showStatus(tr("Reconnecting..."));
    });
    connect(m_client.data(), &SystemControlClient::sessionExpired, this, [this]() {
        dropTool();
        showStatus(tr("Session expired"));
    });
}

QString BoardToolPanel::statusText() const
{
    return m_label->isHidden() ? QString() : m_label->text();
}

QString BoardToolPanel::boardStateText() const
{
    return m_boardState->isHidden() ? QString() : m_boardState->text();
}

void BoardToolPanel::showBoard(const QString &address, const QString &name)
{
    if (!m_client)
        return;
    m_header->setBoard(name, address);
    if (address == m_client->currentBoardIp() && m_tool)
        return; // the tool of this board stays as it is
    // Watches the board shown, and none without one (the client keeps its last address).
    m_watch->setTarget(BoardWatch::apiUrl(address, m_client->apiPort()));
    if (address.isEmpty()) {
        dropTool();
        showStatus(tr("No device selected"));
        return;
    }
    showStatus(tr("Connecting..."));
    if (address != m_client->currentBoardIp())
        m_client->setCurrentBoardIp(address);
    m_client->reconnectBoard();
    // The same board, still logged in (its tool was dropped when the selection went away):
    // no login comes, the tool is made again at once.
    if (!m_tool && m_client->isAuthenticated() && !m_client->isRecovering() && m_client->terminalCore())
        onReady();
}

void BoardToolPanel::onReady()
{
    dropTool();
    QWidget *tool = m_client && m_makeTool ? m_makeTool(m_client, this) : nullptr;
    if (!tool) {
        // The board's service is not there yet.
        showStatus(tr("Connecting..."));
        return;
    }
    m_tool = tool;
    tool->setEnabled(m_watch->isResponding());
    m_layout->addWidget(tool, 1);
    m_label->hide();
    m_retryButton->hide();
}

void BoardToolPanel::dropTool()
{
    if (!m_tool)
        return;
    QWidget *old = m_tool;
    m_tool = nullptr;
    m_layout->removeWidget(old);
    old->hide();
    old->deleteLater();
}

void BoardToolPanel::showStatus(const QString &text)
{
    m_label->setText(text);
    m_label->show();
    m_retryButton->hide();
}
