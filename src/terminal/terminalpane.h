#pragma once

#include <QAbstractSocket>
#include <QLoggingCategory>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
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

    // The framed command running now (0: none); sendCmd gives each accepted command a new id.
    quint64 runningCommandId() const;
    // Gives up the running command with this id: its callback is never called, the pane is
    // free at once, and the shell is interrupted (Ctrl-C). The next command's line waits until
    // the shell is back at its prompt; a shell that does not come back within SettleTimeoutMs
    // is closed (closed() follows).
    void cancelCmd(quint64 id);
    // Waiting for the shell to come back after an interrupt.
    bool isSettling() const { return m_gate == Gate::Interrupted || m_gate == Gate::Sync; }

    static constexpr int SettleTimeoutMs = 5000;
    // After a command, the next line longer than ShortLine waits for the prompt at most this
    // long (a terminal cuts a line typed ahead at 4095 bytes).
    static constexpr int PromptWaitMs = 200;
    static constexpr qsizetype ShortLine = 2048;
    // After an interrupt, the output is let settle this long before the sync line is typed: a
    // program still reading its input (sudo's prompt, for one) would take the line as its own.
    static constexpr int InterruptQuietMs = 150;

public Q_SLOTS:
    void onConnected();
    void onClosed();
    void onError(QAbstractSocket::SocketError error);

Q_SIGNALS:
    void output(QString data);
    void statusChanged();
    void closed();
    // The shell came back after an interrupt (true), or did not and the pane is closing (false).
    void settled(bool back);

private:
    struct Running;
    struct Line
    {
        QString text;
        QString syncToken;   // the line ends in "echo <token>": the gate waits for that line
        quint64 commandId = 0;
    };
    // Whether a line may be typed now: a long line typed while the shell is not reading with
    // its line editor (between two commands) is cut by the terminal's line limit.
    enum class Gate {
        Open,     // at the prompt
        Prompt,   // a command line ran: any output (the prompt) opens, or PromptWaitMs
        Interrupted, // Ctrl-C sent: the shell's answer to it is let pass before anything is typed
        Sync      // waiting for the sync line: the shell is back
    };

    void openSocket();
    void setStatus(Status status);
    void onTextMessage(const QString &message);
    void onCommandMessage(const QString &message);
    void finish(int exitCode);
    void failRunning(const QString &why);
    void interruptShell();
    void queueLine(const Line &line);
    void queueSync(const QString &before);
    void pumpLines();
    void waitForPrompt(int ms);
    void openGate();
    void watchSync(const QString &data);
    void settleFailed();
    void typeSync();

    ApiSession *m_session = nullptr;
    QWebSocket *m_socket = nullptr;
    QString m_id;
    QString m_title;
    Status m_status = Connecting;
    bool m_busy = false;
    bool m_historyOff = false;
    quint64 m_lastCommandId = 0;
    QTimer m_reconnect;
    Gate m_gate = Gate::Prompt;
    QList<Line> m_pendingLines;   // lines waiting for the gate, in order
    QString m_syncToken;
    QString m_syncPartial;
    QTimer m_gateTimer;
    QTimer m_quietTimer;
    std::shared_ptr<Running> m_running;
};
