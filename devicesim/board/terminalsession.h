#pragma once

#include "shellenvironment.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QStringDecoder>

class QSocketNotifier;
class QTimer;
class QWebSocket;

// One "/terminal" connection: a bash in a pseudo-terminal. Text messages {"type": "input",
// "data"} go to the shell's input; its output comes back as {"type": "output", "data"}, and
// {"type": "exit", "code"} when it ends. Closing the socket ends the shell and its children.
class TerminalSession : public QObject
{
    Q_OBJECT
public:
    TerminalSession(QWebSocket *socket, const ShellEnvironment &environment, unsigned short columns = Columns,
                    QObject *parent = nullptr);
    ~TerminalSession() override;

    // Drops the connection without a close handshake.
    void abort();
    // The board address the connection came in on.
    QHostAddress localAddress() const;

    // Width (by default wide, so that long command lines echo on one line) and height of the
    // pseudo-terminal.
    static constexpr unsigned short Columns = 4000;
    static constexpr unsigned short Rows = 50;

private:
    bool start(const ShellEnvironment &environment, unsigned short columns);
    void onMessage(const QString &message);
    void onReadable();
    void onWritable();
    void flushInput();
    void shellEnded();
    void sendJson(const QJsonObject &object);
    void stopShell();
    bool reap(int rounds);

    QWebSocket *m_socket = nullptr;
    int m_master = -1;
    int m_pid = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QByteArray m_pendingInput;
    QStringDecoder m_decoder{QStringDecoder::Utf8};
    bool m_ended = false;
};
