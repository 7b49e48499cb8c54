#pragma once

#include "systemcontrolclient.h"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class BoardHeader;
class BoardWatch;
class QLabel;
class QPushButton;
class QVBoxLayout;

// An embeddable panel holding one tool of the selected board (its media explorer, its shells):
// a status label until the tool is there. Owns one board client for its whole life; a new board
// address reconnects that client, and every (re)login replaces the tool.
class BoardToolPanel : public QWidget
{
    Q_OBJECT
public:
    // Makes the tool on a logged-in client, or nothing when the board does not offer it yet.
    using ToolFactory = std::function<QWidget *(SystemControlClient *client, QWidget *parent)>;

    BoardToolPanel(const SystemControlClient::Credentials &credentials, ToolFactory makeTool,
                   QWidget *parent = nullptr);

    SystemControlClient *client() const { return m_client; }
    QWidget *tool() const { return m_tool; }
    QString statusText() const;
    // Shown under a failed login: logs in again on the same board.
    QPushButton *retryButton() const { return m_retryButton; }
    BoardHeader *header() const { return m_header; }
    BoardWatch *boardWatch() const { return m_watch; }
    // "Board not responding since %1" while the board is silent, else empty.
    QString boardStateText() const;

public Q_SLOTS:
    // Follows the selection's board address and device name; an empty address clears the panel.
    void showBoard(const QString &address, const QString &name = QString());

private:
    void onReady();
    void dropTool();
    void showStatus(const QString &text);

    ToolFactory m_makeTool;
    QVBoxLayout *m_layout = nullptr;
    QLabel *m_label = nullptr;
    QPushButton *m_retryButton = nullptr;
    BoardHeader *m_header = nullptr;
    QLabel *m_boardState = nullptr;
    BoardWatch *m_watch = nullptr;
    QPointer<SystemControlClient> m_client;
    QPointer<QWidget> m_tool;
};
