/*
 * Shows either a centred status label or the media explorer built by one long-lived board client.
 * showBoard points the client at a board address and reconnects it, and the client's ready signal
 * then runs onReady, which asks the client for an explorer and puts it in place of the label. A
 * reload, a failed login or an expired session drops the explorer and brings a status text back.
 */
#include "mediapanel.h"

#include <QLabel>
#include <QVBoxLayout>

MediaPanel::MediaPanel(const SystemControlClient::Credentials &credentials, QWidget *parent)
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
        dropExplorer();
        showStatus(tr("Connecting..."));
    });
    connect(m_client.data(), &SystemControlClient::ready, this, &MediaPanel::onReady);
    // The client stays: the next selection change or login fills the panel again.
    connect(m_client.data(), &SystemControlClient::loginFailed, this, [this](const QString &message) {
        dropExplorer();
        showStatus(tr("Login failed: %1").arg(message));
    });
    connect(m_client.data(), &SystemControlClient::sessionExpired, this, [this]() {
        dropExplorer();
        showStatus(tr("Session expired"));
    });
}

QString MediaPanel::statusText() const
{
    return m_label->isHidden() ? QString() : m_label->text();
}

void MediaPanel::showBoard(const QString &address)
{
    if (!m_client)
        return;
    // The board already shown, with its explorer up, is left alone, so selecting it again does not
    // reconnect it.
    if (address == m_client->currentBoardIp() && m_explorer)
        return;
    if (address.isEmpty()) {
        dropExplorer();
        showStatus(tr("No device selected"));
        return;
    }
    showStatus(tr("Connecting..."));
    // Only a changed address is written, but reconnectBoard runs either way, so the board shown
    // before, whose explorer was dropped, is reconnected too.
    if (address != m_client->currentBoardIp())
        m_client->setCurrentBoardIp(address);
    m_client->reconnectBoard();
}

void MediaPanel::onReady()
{
    // Any earlier explorer goes first, so a second ready still leaves just one in the layout.
    dropExplorer();
    QWidget *explorer = m_client ? m_client->createMediaExplorer(this) : nullptr;
    if (!explorer) {
        // No media service yet.
        showStatus(tr("Connecting..."));
        return;
    }
    m_explorer = explorer;
    m_layout->addWidget(explorer);
    m_label->hide();
}

void MediaPanel::dropExplorer()
{
    if (!m_explorer)
        return;
    // The guarded pointer is cleared before removal, and deleteLater lets the signal now running
    // finish with the old widget.
    QWidget *old = m_explorer;
    m_explorer = nullptr;
    m_layout->removeWidget(old);
    old->hide();
    old->deleteLater();
}

void MediaPanel::showStatus(const QString &text)
{
    m_label->setText(text);
    m_label->show();
}
