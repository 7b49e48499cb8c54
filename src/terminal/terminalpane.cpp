#include "terminalpane.h"

#include "apisession.h"
#include "commandframer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkRequest>
#include <QUuid>
#include <QWebSocket>

#include <utility>

Q_LOGGING_CATEGORY(lcTerminalPane, "orlim.terminal.pane", QtWarningMsg)

struct TerminalPane::Running
{
    Running(const QString &marker, const QString &password, Callback cb)
        : framer(marker, password)
        , callback(std::move(cb))
    {
    }
    CommandFramer framer;
    Callback callback;
    QMetaObject::Connection connection;
};

TerminalPane::TerminalPane(ApiSession *session, int number, QObject *parent)
    : QObject(parent)
    , m_session(session)
    , m_socket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
    , m_id(QUuid::createUuid().toString(QUuid::WithoutBraces))
    , m_title(QStringLiteral("Terminal %1").arg(number))
{
    connect(m_socket, &QWebSocket::connected, this, &TerminalPane::onConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &TerminalPane::onClosed);
    connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, &TerminalPane::onError);
    m_reconnect.setSingleShot(true);
    m_reconnect.setInterval(ReconnectDelayMs);
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        if (m_status == Closed || m_status == Failed) {
            setStatus(Connecting);
            openSocket();
        }
    });
    m_settleQuiet.setSingleShot(true);
    m_settleQuiet.setInterval(150);
    m_settleCap.setSingleShot(true);
    m_settleCap.setInterval(2000);
    connect(&m_settleQuiet, &QTimer::timeout, this, &TerminalPane::endSettling);
    connect(&m_settleCap, &QTimer::timeout, this, &TerminalPane::endSettling);
    openSocket();
}

TerminalPane::~TerminalPane()
{
    m_socket->disconnect(this);
    // A command still running learns that its channel is gone.
    failRunning(QStringLiteral("terminal closed"));
}

void TerminalPane::openSocket()
{
    QUrl url = m_session ? m_session->baseUrl() : QUrl();
    url.setScheme(QStringLiteral("ws"));
    url.setPath(QStringLiteral("/terminal"));
    QNetworkRequest request(url);
    // The shell is opened with the session's own bearer token (a login reply's user object
    // carries none).
    if (m_session && !m_session->token().isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_session->token().toUtf8());
    m_socket->open(request);
}

void TerminalPane::setStatus(Status status)
{
    m_status = status;
    emit statusChanged();
}

void TerminalPane::onConnected()
{
    qCDebug(lcTerminalPane) << "[Terminal]" << m_title << "connected";
    setStatus(Connected);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &TerminalPane::onTextMessage, Qt::UniqueConnection);
}

void TerminalPane::onClosed()
{
    qCDebug(lcTerminalPane) << "[Terminal]" << m_title << "closed";
    failRunning(QStringLiteral("WebSocket closed during the command"));
    setStatus(Closed);
    emit closed();
    m_reconnect.start();
}

void TerminalPane::onError(QAbstractSocket::SocketError error)
{
    qCDebug(lcTerminalPane) << "[Terminal]" << m_title << "socket error" << error << m_socket->errorString();
    failRunning(QStringLiteral("WebSocket error during the command: %1").arg(m_socket->errorString()));
    setStatus(Failed);
    m_reconnect.start();
}

void TerminalPane::onTextMessage(const QString &message)
{
    if (m_settling)
        m_settleQuiet.start();
    const QJsonObject o = QJsonDocument::fromJson(message.toUtf8()).object();
    if (o.value(QStringLiteral("type")).toString() == QLatin1String("output"))
        emit output(o.value(QStringLiteral("data")).toString());
}

void TerminalPane::sendInput(const QString &text)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("input")}, {QStringLiteral("data"), text}};
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

void TerminalPane::sendCmd(const QString &command, const QString &sudoPassword, Callback callback)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        if (callback)
            callback(QString(), QStringLiteral("WebSocket not connected"), -1);
        return;
    }
    if (m_busy) {
        if (callback)
            callback(QString(), QStringLiteral("A command is already running"), -2);
        return;
    }
    m_busy = true;
    auto running = std::make_shared<Running>(CommandFramer::newMarker(), sudoPassword, std::move(callback));
    m_running = running;
    running->connection = connect(m_socket, &QWebSocket::textMessageReceived, this, &TerminalPane::onCommandMessage);
    const QString line = CommandFramer::commandLine(command, running->framer.marker());
    if (m_settling)
        m_deferredLine = line;
    else
        sendInput(line);
}

void TerminalPane::onCommandMessage(const QString &message)
{
    if (!m_running)
        return;
    const std::shared_ptr<Running> running = m_running;
    const CommandFramer::Step step = running->framer.handleMessage(message);
    for (const QString &input : step.inputs)
        sendInput(input);
    if (step.finished) {
        // A sudo prompt left unanswered (or answered wrongly) would take the next command line
        // as its password: interrupt it.
        if (step.exitCode == -3 || step.exitCode == -4)
            interruptShell();
        finish(step.exitCode);
    }
}

void TerminalPane::interruptShell()
{
    sendInput(QStringLiteral("\x03"));
    m_settling = true;
    m_settleQuiet.start();
    m_settleCap.start();
}

void TerminalPane::endSettling()
{
    if (!m_settling)
        return;
    m_settling = false;
    m_settleQuiet.stop();
    m_settleCap.stop();
    if (!m_deferredLine.isEmpty())
        sendInput(std::exchange(m_deferredLine, QString()));
}

void TerminalPane::failRunning(const QString &why)
{
    if (!m_running)
        return;
    m_running->framer.appendError(why + QLatin1Char('\n'));
    m_deferredLine.clear();
    finish(-1);
}

void TerminalPane::finish(int exitCode)
{
    const std::shared_ptr<Running> running = std::move(m_running);
    if (!running)
        return;
    disconnect(running->connection);
    m_busy = false;
    // Last: the callback may delete this pane.
    if (running->callback)
        running->callback(running->framer.output(), running->framer.errorText(), exitCode);
}
