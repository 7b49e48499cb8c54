#pragma once

#include "systemcontrolclient.h"

#include <QPointer>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

// The embeddable media panel: a status label, or the media explorer of the selected board.
// Owns one board client for its whole life; a new board address reconnects that client, and
// every (re)login replaces the explorer.
class MediaPanel : public QWidget
{
    Q_OBJECT
public:
    explicit MediaPanel(const SystemControlClient::Credentials &credentials, QWidget *parent = nullptr);

    SystemControlClient *client() const { return m_client; }
    QWidget *explorer() const { return m_explorer; }
    QString statusText() const;

public Q_SLOTS:
    // Follows the selection's board address; an empty one clears the panel.
    void showBoard(const QString &address);

private:
    void onReady();
    void dropExplorer();
    void showStatus(const QString &text);

    QVBoxLayout *m_layout = nullptr;
    QLabel *m_label = nullptr;
    QPointer<SystemControlClient> m_client;
    QPointer<QWidget> m_explorer;
};
