/*
 * Shows either a centred status label or the shell tabs built by its own SystemControlClient, and
 * swaps between them as the client reports reloads, readiness, failed logins and expired sessions.
 * showBoard() points the client at a board address and asks it to reconnect. Each ready signal
 * then builds a fresh set of tabs in onReady(), and every failure path drops the tabs before it
 * shows its status text.
 */
#include "terminalpanel.h"

#include <QLabel>
#include <QVBoxLayout>

TerminalPanel::TerminalPanel(const SystemControlClient::Credentials &credentials, QWidget *parent)
    : QWidget(parent)
    , m_layout(new QVBoxLayout(this))
    , m_label(new QLabel(tr("No device selected"), this))
    , m_client(new SystemControlClient(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_label->setAlignment(Qt::AlignCenter);
    m_layout->addWidget(m_label);
    m_client->setCredentials(credentials);

    connect(m_client.data(), &SystemControlClient::aboutToReload, this, [this]() {
        dropTabs();
        showStatus(tr("Connecting..."));
    });
    connect(m_client.data(), &SystemControlClient::ready, this, &TerminalPanel::onReady);
    connect(m_client.data(), &SystemControlClient::loginFailed, this, [this](const QString &message) {
        dropTabs();
        showStatus(tr("Login failed: %1").arg(message));
    });
    connect(m_client.data(), &SystemControlClient::sessionExpired, this, [this]() {
        dropTabs();
        showStatus(tr("Session expired"));
    });
}

QString TerminalPanel::statusText() const
{
    // The label is hidden only while tabs are shown, so the status reads empty then.
    return m_label->isHidden() ? QString() : m_label->text();
}

void TerminalPanel::showBoard(const QString &address)
{
    if (!m_client)
        return;
    // The same board with no tabs yet, for example after a failed login, falls through and
    // reconnects again.
    if (address == m_client->currentBoardIp() && m_tabs)
        return; // the shells of this board stay open
    if (address.isEmpty()) {
        dropTabs();
        showStatus(tr("No device selected"));
        return;
    }
    showStatus(tr("Connecting..."));
    if (address != m_client->currentBoardIp())
        m_client->setCurrentBoardIp(address);
    m_client->reconnectBoard();
}

void TerminalPanel::onReady()
{
    // The old tabs go first, so a repeated ready signal never leaves two sets in the layout.
    dropTabs();
    QWidget *tabs = m_client ? m_client->createTerminalTabs(this) : nullptr;
    // The client may give no tabs; the panel then keeps waiting for a later ready signal.
    if (!tabs) {
        showStatus(tr("Connecting..."));
        return;
    }
    m_tabs = tabs;
    m_layout->addWidget(tabs);
    m_label->hide();
}

void TerminalPanel::dropTabs()
{
    if (!m_tabs)
        return;
    // The tabs are hidden at once so they vanish now, while deleteLater() defers their destruction
    // to the event loop.
    QWidget *old = m_tabs;
    m_tabs = nullptr;
    m_layout->removeWidget(old);
    old->hide();
    old->deleteLater();
}

void TerminalPanel::showStatus(const QString &text)
{
    m_label->setText(text);
    m_label->show();
}
