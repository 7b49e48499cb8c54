/*
 * Runs one shell per WebSocket connection inside a pseudo-terminal and relays JSON messages in
 * both directions. The constructor forks the shell through start(). Input messages are appended to
 * a pending buffer, which flushInput writes to the non-blocking master; a write notifier is armed
 * only while bytes remain. The read notifier drains the master through a UTF-8 decoder into output
 * messages, and end of file or EIO leads to shellEnded, which reaps the child, reports its exit
 * code and closes the socket. A disconnect runs stopShell, which hangs up the terminal and signals
 * and reaps the shell, and then schedules the session's deletion.
 */
#include "terminalsession.h"

#include <QAbstractSocket>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QTimer>
#include <QWebSocket>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <vector>

namespace {
// Shell input waiting for the pseudo-terminal beyond this is dropped (a client flooding it).
constexpr qsizetype MaxPendingInput = 4 * 1024 * 1024;

// Converts each string to the local 8-bit encoding. The returned arrays own the bytes that
// pointers() points into, so they must stay alive until execve has run.
std::vector<QByteArray> toBytes(const QStringList &list)
{
    std::vector<QByteArray> out;
    out.reserve(list.size());
    for (const QString &s : list)
        out.push_back(s.toLocal8Bit());
    return out;
}

// Builds the null-terminated pointer array that execve expects, one entry per array. The entries
// point into bytes, so bytes must not be resized or destroyed before use; an empty list yields
// just a single nullptr.
std::vector<char *> pointers(std::vector<QByteArray> &bytes)
{
    std::vector<char *> out;
    for (QByteArray &b : bytes)
        out.push_back(b.data());
    out.push_back(nullptr);
    return out;
}
} // namespace

TerminalSession::TerminalSession(QWebSocket *socket, const ShellEnvironment &environment, unsigned short columns,
                                 QObject *parent)
    : QObject(parent)
    , m_socket(socket)
{
    // Parenting the socket to the session deletes it together with the session.
    m_socket->setParent(this);
    // Small messages answering one another: no Nagle delay, as a board's shell server sends them.
    if (auto *tcp = m_socket->findChild<QAbstractSocket *>())
        tcp->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &TerminalSession::onMessage);
    // The shell is stopped before deletion is scheduled, so the destructor's stopShell finds the
    // terminal already closed.
    connect(m_socket, &QWebSocket::disconnected, this, [this] {
        stopShell();
        deleteLater();
    });
    // Only a failed forkpty gets here; the client receives an error message followed by an
    // abnormal close code.
    if (!start(environment, columns)) {
        sendJson({{QStringLiteral("type"), QStringLiteral("error")}, {QStringLiteral("data"), QStringLiteral("cannot start the shell")}});
        m_socket->close(QWebSocketProtocol::CloseCodeAbnormalDisconnection);
    }
}

TerminalSession::~TerminalSession()
{
    stopShell();
}

// Returns false only when forkpty fails. A failing chdir or execve in the child surfaces later as
// exit code 126 or 127 through shellEnded.
bool TerminalSession::start(const ShellEnvironment &environment, unsigned short columns)
{
    // Everything the child needs is prepared before the fork: it only changes folder and execs.
    std::vector<QByteArray> argBytes = toBytes(QStringList{environment.shell()} + environment.arguments());
    std::vector<QByteArray> envBytes = toBytes(environment.environment());
    std::vector<char *> argv = pointers(argBytes);
    std::vector<char *> envp = pointers(envBytes);
    const QByteArray dir = environment.stateDir().toLocal8Bit();
    const QByteArray program = environment.shell().toLocal8Bit();

    // Setting the size at creation means the shell sees the width from its first prompt.
    struct winsize size = {};
    size.ws_col = columns;
    size.ws_row = Rows;
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
    if (pid < 0)
        return false;
    // The child uses _exit so the parent's exit handlers and Qt destructors do not run in the
    // forked copy.
    if (pid == 0) {
        if (chdir(dir.constData()) != 0)
            _exit(126);
        execve(program.constData(), argv.data(), envp.data());
        _exit(127);
    }
    m_pid = pid;
    m_master = master;
    // Non-blocking mode makes reads and writes from the notifiers return EAGAIN instead of
    // stalling the event loop. Close-on-exec keeps later children from inheriting the master.
    fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
    fcntl(m_master, F_SETFD, FD_CLOEXEC);
    m_readNotifier = new QSocketNotifier(m_master, QSocketNotifier::Read, this);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TerminalSession::onReadable);
    m_writeNotifier = new QSocketNotifier(m_master, QSocketNotifier::Write, this);
    // Stays off until a write leaves input pending; a writable terminal would otherwise fire it
    // constantly.
    m_writeNotifier->setEnabled(false);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, &TerminalSession::onWritable);
    return true;
}

void TerminalSession::sendJson(const QJsonObject &object)
{
    // Messages are dropped once the socket is closing or closed.
    if (m_socket->state() == QAbstractSocket::ConnectedState)
        m_socket->sendTextMessage(QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}

void TerminalSession::onMessage(const QString &message)
{
    // Text that is not a JSON object parses to an empty object and is ignored. Input that arrives
    // after the master has been closed is ignored too.
    const QJsonObject o = QJsonDocument::fromJson(message.toUtf8()).object();
    if (o.value(QStringLiteral("type")).toString() != QLatin1String("input") || m_master < 0)
        return;
    const QByteArray data = o.value(QStringLiteral("data")).toString().toUtf8();
    // Oversized input is refused whole, not truncated: with 4 MiB already queued, even one more
    // byte is dropped.
    if (m_pendingInput.size() + data.size() > MaxPendingInput)
        return;
    m_pendingInput += data;
    flushInput();
}

// Writes as much as the terminal accepts and removes only the written bytes. A zero return or
// EAGAIN stops the loop, and the write notifier is enabled exactly when bytes remain, so
// onWritable resumes the flush later.
void TerminalSession::flushInput()
{
    while (!m_pendingInput.isEmpty() && m_master >= 0) {
        const ssize_t n = ::write(m_master, m_pendingInput.constData(), size_t(m_pendingInput.size()));
        if (n > 0) {
            m_pendingInput.remove(0, n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break;
    }
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(!m_pendingInput.isEmpty());
}

void TerminalSession::onWritable()
{
    flushInput();
}

void TerminalSession::onReadable()
{
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n > 0) {
            // The stateful decoder carries a UTF-8 sequence that is split across two reads into
            // the next read, so a chunk ending mid-character may yield no text yet.
            const QString text = m_decoder.decode(QByteArrayView(buffer, n));
            if (!text.isEmpty())
                sendJson({{QStringLiteral("type"), QStringLiteral("output")}, {QStringLiteral("data"), text}});
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return;
        // EIO or end of file: the shell and everything holding the terminal have gone.
        shellEnded();
        return;
    }
}

// Runs once. Polls waitpid for up to 400 rounds of 5 ms, about two seconds, while the event loop
// waits. The reported code is the exit status, or 128 plus the signal number when the shell was
// killed (SIGHUP gives 129), or -1 when no status arrived or waitpid failed.
void TerminalSession::shellEnded()
{
    if (m_ended)
        return;
    m_ended = true;
    m_readNotifier->setEnabled(false);
    m_writeNotifier->setEnabled(false);
    int status = 0;
    int code = -1;
    // The terminal hung up because the shell left; its exit status follows within moments.
    for (int i = 0; i < 400 && m_pid > 0; ++i) {
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == m_pid) {
            code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            m_pid = -1;
        } else if (r < 0) {
            m_pid = -1;
        } else {
            ::usleep(5000);
        }
    }
    ::close(m_master);
    m_master = -1;
    sendJson({{QStringLiteral("type"), QStringLiteral("exit")}, {QStringLiteral("code"), code}});
    m_socket->close();
}

// Each step checks and clears its own handle, so repeated calls do nothing more.
void TerminalSession::stopShell()
{
    if (m_readNotifier)
        m_readNotifier->setEnabled(false);
    if (m_writeNotifier)
        m_writeNotifier->setEnabled(false);
    // Hanging up the terminal signals its session; bash passes the hang-up on to its jobs
    // (tail -f, tegrastats, ...) before leaving.
    if (m_master >= 0) {
        ::close(m_master);
        m_master = -1;
    }
    // Sends SIGHUP first. If the shell is not reaped within about half a second (100 rounds of 5
    // ms), SIGKILL goes to its process group, which forkpty made the shell lead, and to the shell
    // itself, followed by up to one more second of reaping.
    if (m_pid > 0) {
        ::kill(m_pid, SIGHUP);
        if (!reap(100)) {
            ::kill(-m_pid, SIGKILL);
            ::kill(m_pid, SIGKILL);
            reap(200);
        }
    }
}

// Returns true once the child has been reaped or is no longer a child (ECHILD). Other waitpid
// errors keep polling until the rounds run out.
bool TerminalSession::reap(int rounds)
{
    // Bounded: a few milliseconds per round.
    for (int i = 0; i < rounds && m_pid > 0; ++i) {
        const pid_t r = waitpid(m_pid, nullptr, WNOHANG);
        if (r == m_pid || (r < 0 && errno == ECHILD)) {
            m_pid = -1;
            break;
        }
        ::usleep(5000);
    }
    return m_pid <= 0;
}

void TerminalSession::abort()
{
    m_socket->abort();
}

QHostAddress TerminalSession::localAddress() const
{
    return m_socket->localAddress();
}
