/*
 * Drives one shell over a WebSocket, sending input and receiving output as small JSON messages,
 * and reopens the socket after a close or error. Commands run one at a time: sendCmd wraps each in
 * CommandFramer markers and queues its line, the framer reads replies until it reports the end,
 * and finish hands output, errors and exit code to the callback. A gate decides when queued lines
 * are typed: Prompt waits for output, Open lets lines through, Sync waits for an echoed token,
 * Interrupted waits for quiet after a Ctrl+C.
 */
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
    // Its id matches the commandId of its queued line, so cancels and queue cleanup can find that
    // line.
    Running(const CommandFramer::Markers &markers, const QString &password, Callback cb, quint64 commandId)
        : framer(markers, password)
        , callback(std::move(cb))
        , id(commandId)
    {
    }
    CommandFramer framer;
    Callback callback;
    QMetaObject::Connection connection;
    quint64 id = 0;
    // Set by pumpLines once the line has been sent; cancelCmd uses it to choose between
    // interrupting the shell and just dropping the queued line.
    bool typed = false;
};

namespace {
// A line that prints a fresh token; the echo of the line itself never holds it whole.
QString syncToken()
{
    return QStringLiteral("__SYNC_%1__").arg(QUuid::createUuid().toString(QUuid::WithoutBraces));
}

QString echoToken(const QString &token)
{
    // Splits the token after 8 characters into two quoted strings; the shell joins them in its
    // output, but the echoed command line shows the quotes in between, so only the real output can
    // match.
    return QStringLiteral("echo '%1''%2'").arg(token.left(8), token.mid(8));
}
} // namespace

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
    // Reconnects only if nothing else has reopened the pane since the close or error.
    connect(&m_reconnect, &QTimer::timeout, this, [this] {
        if (m_status == Closed || m_status == Failed) {
            setStatus(Connecting);
            openSocket();
        }
    });
    m_gateTimer.setSingleShot(true);
    // On timeout, a settling shell is given up; otherwise the gate opens anyway so queued lines
    // don't wait forever for a prompt.
    connect(&m_gateTimer, &QTimer::timeout, this, [this] {
        if (isSettling())
            settleFailed();
        else
            openGate();
    });
    m_quietTimer.setSingleShot(true);
    m_quietTimer.setInterval(InterruptQuietMs);
    // After an interrupt, the sync line is typed only once output has stayed quiet for the whole
    // interval.
    connect(&m_quietTimer, &QTimer::timeout, this, [this] {
        if (m_gate == Gate::Interrupted)
            typeSync();
    });
    openSocket();
}

TerminalPane::~TerminalPane()
{
    // Cuts the socket's signals first so onClosed and onError cannot run during teardown.
    m_socket->disconnect(this);
    // A command still running learns that its channel is gone.
    failRunning(QStringLiteral("terminal closed"));
}

void TerminalPane::openSocket()
{
    // Without a session the URL is empty apart from the ws scheme and the /terminal path.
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
    // A new shell has history expansion on again and has never seen the old queued lines.
    m_historyOff = false;
    m_pendingLines.clear();
    // Command lines and answers are small and one waits for the other: no Nagle delay.
    if (auto *tcp = m_socket->findChild<QAbstractSocket *>())
        tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    // The shell's first prompt opens the way for the first command line.
    waitForPrompt(2000);
    setStatus(Connected);
    // UniqueConnection stops a reconnect from delivering each message twice.
    connect(m_socket, &QWebSocket::textMessageReceived, this, &TerminalPane::onTextMessage, Qt::UniqueConnection);
}

void TerminalPane::onClosed()
{
    // Guards against running twice, e.g. after settleFailed has already called it.
    if (m_status == Closed)
        return;
    qCDebug(lcTerminalPane) << "[Terminal]" << m_title << "closed";
    m_pendingLines.clear();
    m_gate = Gate::Prompt;
    m_gateTimer.stop();
    m_quietTimer.stop();
    failRunning(QStringLiteral("WebSocket closed during the command"));
    setStatus(Closed);
    emit closed();
    m_reconnect.start();
}

void TerminalPane::onError(QAbstractSocket::SocketError error)
{
    qCDebug(lcTerminalPane) << "[Terminal]" << m_title << "socket error" << error << m_socket->errorString();
    m_pendingLines.clear();
    m_gate = Gate::Prompt;
    m_gateTimer.stop();
    m_quietTimer.stop();
    failRunning(QStringLiteral("WebSocket error during the command: %1").arg(m_socket->errorString()));
    setStatus(Failed);
    m_reconnect.start();
}

void TerminalPane::onTextMessage(const QString &message)
{
    // Invalid JSON gives an empty object and is dropped like any message that is not output.
    const QJsonObject o = QJsonDocument::fromJson(message.toUtf8()).object();
    if (o.value(QStringLiteral("type")).toString() != QLatin1String("output"))
        return;
    const QString data = o.value(QStringLiteral("data")).toString();
    // Output moves the gate: Sync looks for the token, Interrupted restarts the quiet timer,
    // Prompt takes any output as the prompt; the output is passed on in every case.
    if (m_gate == Gate::Sync)
        watchSync(data);
    else if (m_gate == Gate::Interrupted && !data.isEmpty())
        m_quietTimer.start();
    else if (m_gate == Gate::Prompt && !data.isEmpty())
        openGate();
    emit output(data);
}

void TerminalPane::sendInput(const QString &text)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    const QJsonObject message{{QStringLiteral("type"), QStringLiteral("input")}, {QStringLiteral("data"), text}};
    m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(message).toJson(QJsonDocument::Compact)));
}

quint64 TerminalPane::runningCommandId() const
{
    return m_running ? m_running->id : 0;
}

void TerminalPane::sendCmd(const QString &command, const QString &sudoPassword, Callback callback)
{
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        if (callback)
            callback(QString(), QStringLiteral("WebSocket not connected"), -1);
        return;
    }
    // Answers at once with -2 instead of queueing a second command.
    if (m_busy) {
        if (callback)
            callback(QString(), QStringLiteral("A command is already running"), -2);
        return;
    }
    m_busy = true;
    // Ids start at 1, so 0 stays free to mean no command, as in runningCommandId and sync lines.
    auto running = std::make_shared<Running>(CommandFramer::newMarkers(), sudoPassword, std::move(callback), ++m_lastCommandId);
    m_running = running;
    // A second listener on the socket, so the framer sees every message that onTextMessage also
    // sees.
    running->connection = connect(m_socket, &QWebSocket::textMessageReceived, this, &TerminalPane::onCommandMessage);
    // History expansion would act on a '!' of the line before any quoting: off, once per shell.
    if (!m_historyOff) {
        m_historyOff = true;
        queueSync(QStringLiteral("set +H; "));
    }
    queueLine({CommandFramer::commandLine(command, running->framer.markers()), QString(), running->id});
}

void TerminalPane::onCommandMessage(const QString &message)
{
    if (!m_running)
        return;
    // This copy keeps the Running alive after finish moves it out of m_running.
    const std::shared_ptr<Running> running = m_running;
    const CommandFramer::Step step = running->framer.handleMessage(message);
    // The password goes straight to sudo, which waits for it.
    for (const QString &input : step.inputs)
        sendInput(input);
    if (!step.finished)
        return;
    // When nothing followed the end marker the gate waits for the prompt again; when more came,
    // the gate is left as it is.
    if (step.exitCode == -3 || step.exitCode == -4) {
        // A sudo prompt left unanswered (or answered wrongly) would take the next command line
        // as its password: interrupt it.
        interruptShell();
    } else if (!step.moreAfter) {
        waitForPrompt(PromptWaitMs);
    }
    // Called after the gate change, so a callback that starts the next command finds the gate
    // already set.
    finish(step.exitCode);
}

void TerminalPane::cancelCmd(quint64 id)
{
    // A stale id is ignored; a cancelled command never gets its callback.
    if (!m_running || m_running->id != id)
        return;
    const std::shared_ptr<Running> running = std::move(m_running);
    disconnect(running->connection);
    m_busy = false;
    if (running->typed) {
        qCDebug(lcTerminalPane) << "[Terminal]" << m_title << "interrupting an abandoned command";
        interruptShell();
    } else {
        m_pendingLines.removeIf([id](const Line &l) { return l.commandId == id; });
    }
}

// Only command lines are dropped; sync lines (id 0) stay queued for after the shell comes back.
void TerminalPane::interruptShell()
{
    sendInput(QStringLiteral("\x03"));
    // Whatever waited behind the gate belonged to the interrupted command.
    m_pendingLines.removeIf([](const Line &l) { return l.commandId != 0; });
    m_gate = Gate::Interrupted;
    // The shell has this long, from now, to show it is back.
    m_gateTimer.start(SettleTimeoutMs);
    m_quietTimer.start();
}

void TerminalPane::typeSync()
{
    // Sent straight to the socket, not queued; the gate timer started by interruptShell keeps
    // running meanwhile.
    m_syncToken = syncToken();
    m_syncPartial.clear();
    m_gate = Gate::Sync;
    sendInput(echoToken(m_syncToken) + QLatin1Char('\n'));
}

void TerminalPane::queueSync(const QString &before)
{
    const QString token = syncToken();
    queueLine({before + echoToken(token) + QLatin1Char('\n'), token, 0});
}

void TerminalPane::queueLine(const Line &line)
{
    // Example: with [sync A, cmd 1] queued, a new sync B lands at index 1, giving [sync A, sync B,
    // cmd 1].
    if (line.commandId == 0) {
        // Sync lines go before command lines.
        qsizetype at = 0;
        while (at < m_pendingLines.size() && m_pendingLines.at(at).commandId == 0)
            ++at;
        m_pendingLines.insert(at, line);
    } else {
        m_pendingLines.append(line);
    }
    pumpLines();
}

void TerminalPane::pumpLines()
{
    // Only a long line needs the prompt: a short one typed ahead waits whole in the terminal.
    const auto mayType = [this] {
        return m_gate == Gate::Open || (m_gate == Gate::Prompt && m_pendingLines.first().text.size() <= ShortLine);
    };
    // A sync line sets the gate to Sync, which ends the loop until its token comes back.
    while (!m_pendingLines.isEmpty() && mayType()) {
        const Line line = m_pendingLines.takeFirst();
        sendInput(line.text);
        if (m_running && m_running->id == line.commandId && line.commandId != 0)
            m_running->typed = true;
        if (!line.syncToken.isEmpty()) {
            m_gate = Gate::Sync;
            m_syncToken = line.syncToken;
            m_syncPartial.clear();
            m_gateTimer.start(SettleTimeoutMs);
        }
    }
}

// If no output arrives in time the gate timer opens the gate anyway, unless the shell is settling.
void TerminalPane::waitForPrompt(int ms)
{
    m_gate = Gate::Prompt;
    m_gateTimer.start(ms);
}

void TerminalPane::openGate()
{
    m_gate = Gate::Open;
    m_gateTimer.stop();
    pumpLines();
}

void TerminalPane::watchSync(const QString &data)
{
    m_syncPartial += data;
    qsizetype from = 0;
    for (;;) {
        const qsizetype newline = m_syncPartial.indexOf(QLatin1Char('\n'), from);
        if (newline < 0)
            break;
        // Whole lines only, with ANSI codes stripped, so colours around the echo don't stop a
        // match.
        const QString line = CommandFramer::stripAnsi(m_syncPartial.mid(from, newline - from));
        from = newline + 1;
        if (line == m_syncToken) {
            // If output already follows the token's line, the prompt is taken as shown and the
            // gate opens at once.
            const bool more = !m_syncPartial.mid(from).isEmpty();
            m_syncPartial.clear();
            m_syncToken.clear();
            // The prompt follows the token's line.
            if (more)
                openGate();
            else
                waitForPrompt(PromptWaitMs);
            emit settled(true);
            return;
        }
    }
    m_syncPartial.remove(0, from);
    // Only the unfinished line is kept, and not without bound.
    if (m_syncPartial.size() > 4096)
        m_syncPartial = m_syncPartial.right(4096);
}

void TerminalPane::settleFailed()
{
    qCWarning(lcTerminalPane) << "[Terminal]" << m_title << "the shell did not come back after an interrupt: closing it";
    // The socket is aborted and, unless already Closed, the close handling runs here so the pane
    // is closed and reconnects.
    m_socket->abort();
    if (m_status != Closed)
        onClosed();
    emit settled(false);
}

void TerminalPane::failRunning(const QString &why)
{
    if (!m_running)
        return;
    // The reason joins the command's error text, and the callback gets exit code -1.
    m_running->framer.appendError(why + QLatin1Char('\n'));
    finish(-1);
}

void TerminalPane::finish(int exitCode)
{
    // Moved out first, so a nested call finds no command and returns.
    const std::shared_ptr<Running> running = std::move(m_running);
    if (!running)
        return;
    disconnect(running->connection);
    m_pendingLines.removeIf([id = running->id](const Line &l) { return l.commandId == id; });
    // Cleared before the callback, so the callback can start the next command at once.
    m_busy = false;
    // Last: the callback may delete this pane.
    if (running->callback)
        running->callback(running->framer.output(), running->framer.errorText(), exitCode);
}
