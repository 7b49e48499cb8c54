#pragma once

#include "systemcontrolclient.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// The embeddable terminal panel: a status label, or the shell tabs of the selected board.
// Like the media panel, it owns one board client for its whole life; a new board address
// reconnects that client, and every (re)login replaces the tabs.
class TerminalPanel : public QWidget
{
    Q_OBJECT
public:
    explicit TerminalPanel(const SystemControlClient::Credentials &credentials, QWidget *parent = nullptr);

    SystemControlClient *client() const { return m_client; }
    QWidget *tabs() const { return m_tabs; }
    QString statusText() const;

public Q_SLOTS:
    // Follows the selection's board address; an empty one clears the panel.
    void showBoard(const QString &address);

private:
    void onReady();
    void dropTabs();
    void showStatus(const QString &text);

    QVBoxLayout *m_layout = nullptr;
    QLabel *m_label = nullptr;
    QPointer<SystemControlClient> m_client;
    QPointer<QWidget> m_tabs;
};
