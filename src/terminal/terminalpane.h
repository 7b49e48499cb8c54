#pragma once

#include <QAbstractSocket>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <functional>
#include <memory>

class ApiSession;
class CommandFramer;
class QWebSocket;

Q_DECLARE_LOGGING_CATEGORY(lcTerminalPane)

// One shell connection to the board ("/terminal" on the API port). Serves an interactive
// terminal (output / sendInput) and framed commands (sendCmd), one at a time.
class TerminalPane : public QObject
{
    Q_OBJECT
public:
    enum Status { Connecting = 0, Connected = 1, Closed = 2, Failed = 3 };
    Q_ENUM(Status)

    using Callback = std::function<void(const QString &output, const QString &errorText, int exitCode)>;

    static constexpr int ReconnectDelayMs = 4000;

    TerminalPane(ApiSession *session, int number, QObject *parent = nullptr);
    ~TerminalPane() override;

    QString id() const { return m_id; }
    QString title() const { return m_title; }
    Status status() const { return m_status; }
    bool isBusy() const { return m_busy; }
    QWebSocket *socket() const { return m_socket; }

    void sendCmd(const QString &command, const QString &sudoPassword, Callback callback);
    void sendInput(const QString &text);

public Q_SLOTS:
    void onConnected();
    void onClosed();
    void onError(QAbstractSocket::SocketError error);

Q_SIGNALS:
    void output(QString data);
    void statusChanged();
    void closed();

private:
    struct Running;

    void openSocket();
    void setStatus(Status status);
    void onTextMessage(const QString &message);
    void onCommandMessage(const QString &message);
    void finish(int exitCode);
    void failRunning(const QString &why);
    void interruptShell();
    void endSettling();

    ApiSession *m_session = nullptr;
    QWebSocket *m_socket = nullptr;
    QString m_id;
    QString m_title;
    Status m_status = Connecting;
    bool m_busy = false;
    QTimer m_reconnect;
    // After interrupting an aborted command, the next command line waits until the shell is
    // back at its prompt: input typed ahead of the interrupt would be flushed by the terminal.
    bool m_settling = false;
    QString m_deferredLine;
    QTimer m_settleQuiet;
    QTimer m_settleCap;
    std::shared_ptr<Running> m_running;
};
