/*
 * Serves rosbridge service calls over WebSocket connections that are first accepted by a plain TCP
 * server. Each text frame is parsed, logged and counted, and then its connection is dropped, or it
 * is left unanswered, answered at once, answered after the latency on its own timer, or queued for
 * serial mode, where serveNext answers queued calls one at a time. answer asks the simulated graph
 * for the result and writes the "service_response" frame by hand. Each Call holds a guarded socket
 * pointer, so a connection that closes while calls are pending turns their answers into no-ops;
 * m_outstanding counts calls accepted but not yet answered or discarded.
 */
#include "rosbridgeserver.h"

#include "rosbridgeprotocol.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {
// Bounds the log of requests; once full, the oldest entry is removed first.
constexpr int MaxLoggedCalls = 10000;
// The WebSocket layer refuses incoming messages larger than 16 MiB.
constexpr qsizetype MaxFrame = 16 * 1024 * 1024;
}

RosBridgeServer::RosBridgeServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_graph(std::make_unique<RosSimGraph>(options.graph))
{
    // Starting the clock here gives the arrival times of all calls a common zero.
    m_clock.start();
    m_server = new QWebSocketServer(QStringLiteral("orlim-devsim rosbridge"), QWebSocketServer::NonSecureMode, this);
    connect(m_server, &QWebSocketServer::newConnection, this, &RosBridgeServer::onNewConnection);
    m_tcp = new QTcpServer(this);
    // Each accepted socket gets low delay and is then handed over for the WebSocket handshake;
    // upgraded connections come out of m_server's newConnection.
    connect(m_tcp, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_tcp->nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_server->handleConnection(socket);
        }
    });
}

RosBridgeServer::~RosBridgeServer()
{
    // Disconnecting from this before aborting keeps the disconnected handler from touching
    // m_clients during destruction.
    for (const QPointer<QWebSocket> &s : std::as_const(m_clients)) {
        if (s) {
            s->disconnect(this);
            s->abort();
        }
    }
}

bool RosBridgeServer::listen(const QHostAddress &address, quint16 port, QString *error)
{
    QString loadError;
    // The graph is loaded before the port opens, so no client can connect before its data is
    // ready.
    if (!m_graph->load(&loadError)) {
        if (error)
            *error = loadError;
        return false;
    }
    if (!m_tcp->listen(address, port)) {
        if (error)
            *error = m_tcp->errorString();
        return false;
    }
    return true;
}

quint16 RosBridgeServer::port() const
{
    return m_tcp->serverPort();
}

QUrl RosBridgeServer::url() const
{
    QUrl u;
    u.setScheme(QStringLiteral("ws"));
    u.setHost(m_tcp->serverAddress().toString());
    u.setPort(m_tcp->serverPort());
    return u;
}

void RosBridgeServer::resetCounters()
{
    m_callCount = 0;
    // The maximum restarts from the number of calls outstanding now, not from zero, so pending
    // calls still count.
    m_maxOutstanding = m_outstanding;
    m_received.clear();
}

void RosBridgeServer::dropConnections()
{
    // Iterates a copy, because abort emits disconnected, whose handler removes the socket from
    // m_clients.
    const auto clients = m_clients;
    for (const QPointer<QWebSocket> &s : clients) {
        if (s)
            s->abort();
    }
}

void RosBridgeServer::onNewConnection()
{
    while (QWebSocket *socket = m_server->nextPendingConnection()) {
        ++m_connectionCount;
        // Parented to the server, so sockets still open are deleted along with it.
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(MaxFrame);
        m_clients.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onTextMessage(socket, text); });
        // After a disconnect the socket leaves the list and is deleted later; from then on pending
        // Calls see a null QPointer.
        connect(socket, &QWebSocket::disconnected, this, [this, socket] {
            m_clients.removeAll(socket);
            socket->deleteLater();
        });
    }
}

void RosBridgeServer::sendStatus(QWebSocket *socket, const QString &level, const QString &message)
{
    const QJsonObject status{{QStringLiteral("op"), QStringLiteral("status")},
                             {QStringLiteral("level"), level},
                             {QStringLiteral("msg"), message}};
    socket->sendTextMessage(QString::fromUtf8(QJsonDocument(status).toJson(QJsonDocument::Compact)));
}

// A call stays unanswered when its own service is listed, or when it is a "/rosapi/" call whose
// "service" argument names a listed service.
bool RosBridgeServer::neverAnswers(const Call &call) const
{
    if (m_options.neverAnswer.contains(call.service))
        return true;
    return call.service.startsWith(QLatin1String("/rosapi/"))
        && m_options.neverAnswer.contains(call.args.value(QLatin1String("service")).toString());
}

void RosBridgeServer::onTextMessage(QWebSocket *socket, const QString &text)
{
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    if (!doc.isObject()) {
        sendStatus(socket, QStringLiteral("error"), QStringLiteral("Unable to load the message as JSON"));
        return;
    }
    const QJsonObject message = doc.object();
    const QString op = message.value(QLatin1String("op")).toString();
    if (op != QLatin1String("call_service")) {
        sendStatus(socket, QStringLiteral("error"), QStringLiteral("Unsupported operation %1").arg(op));
        return;
    }
    Call call{socket, message.value(QLatin1String("id")), message.value(QLatin1String("service")).toString(),
              message.value(QLatin1String("args")).toObject(), m_clock.nsecsElapsed()};
    ++m_callCount;
    if (m_received.size() >= MaxLoggedCalls)
        m_received.removeFirst();
    m_received.append(message);
    emit callReceived(call.service);
    // Fires once per setDropAfter: the connection carrying the N-th call since then is aborted and
    // that call gets no answer; later calls are still counted but cause no further drops.
    if (m_options.dropAfter > 0 && !m_dropped && m_callCount >= m_options.dropAfter) {
        m_dropped = true;
        socket->abort();
        return;
    }
    if (neverAnswers(call))
        return;
    // Counted here and decremented in answer, or when serial mode discards a call whose connection
    // has gone.
    ++m_outstanding;
    m_maxOutstanding = qMax(m_maxOutstanding, m_outstanding);
    if (m_options.serial) {
        m_queue.append(call);
        serveNext();
        return;
    }
    // Outside serial mode each call has its own timer, so any number of calls can be outstanding
    // at once.
    if (m_options.latencyMs == 0)
        answer(call);
    else
        QTimer::singleShot(m_options.latencyMs, Qt::PreciseTimer, this, [this, call] { answer(call); });
}

void RosBridgeServer::serveNext()
{
    // Loops while no timer is pending: calls already due are answered in place, and the first call
    // that must wait sets m_serving and arms a timer whose handler resumes the loop.
    while (!m_serving) {
        // Calls of a connection that has gone are dropped without taking a turn.
        while (!m_queue.isEmpty() && !m_queue.first().socket) {
            m_queue.removeFirst();
            --m_outstanding;
        }
        if (m_queue.isEmpty())
            return;
        const Call call = m_queue.takeFirst();
        // A call is due one latency after the later of its arrival and the previous call's due
        // time: with 100 ms latency, three calls arriving together at 0 are due at 100, 200 and
        // 300 ms.
        const qint64 dueNs = qMax(call.arrivedNs, m_lastDueNs) + qint64(m_options.latencyMs) * 1000000;
        m_lastDueNs = dueNs;
        const qint64 waitNs = dueNs - m_clock.nsecsElapsed();
        if (waitNs <= 0) {
            answer(call);
            continue;
        }
        m_serving = true;
        // The wait is rounded up to whole milliseconds so the timer never fires before the due
        // time; a wait of 1.2 ms becomes 2 ms.
        QTimer::singleShot(int((waitNs + 999999) / 1000000), Qt::PreciseTimer, this, [this, call] {
            answer(call);
            m_serving = false;
            serveNext();
        });
    }
}

namespace {
// The compact JSON text of one value.
QByteArray jsonText(const QJsonValue &v)
{
    // Strings use the protocol's own escaping.
    if (v.isString())
        return RosBridgeProtocol::jsonString(v.toString());
    if (v.isObject())
        return QJsonDocument(v.toObject()).toJson(QJsonDocument::Compact);
    // Other scalars are serialised inside a one-element array and the brackets are stripped: [42]
    // gives 42.
    const QByteArray a = QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact);
    return a.mid(1, a.size() - 2);
}
} // namespace

// Every call that reaches here lowers the outstanding count, even when its socket has gone and
// nothing is sent.
void RosBridgeServer::answer(const Call &call)
{
    --m_outstanding;
    if (!call.socket || call.socket->state() != QAbstractSocket::ConnectedState)
        return;
    const RosSimGraph::Answer a = m_graph->call(call.service, call.args);
    // Written directly; large values come as the graph's cached JSON pieces.
    const QByteArray values = a.valuesJson.isEmpty() ? jsonText(a.values) : a.valuesJson;
    QByteArray frame;
    frame.reserve(values.size() + call.service.size() + 96);
    frame += "{\"op\":\"service_response\",\"service\":";
    frame += RosBridgeProtocol::jsonString(call.service);
    frame += ",\"values\":";
    frame += values;
    frame += a.result ? ",\"result\":true" : ",\"result\":false";
    // The id is echoed only when the request had one, keeping its JSON type, so a numeric id comes
    // back as a number.
    if (!call.id.isUndefined())
        frame += ",\"id\":" + jsonText(call.id);
    frame += '}';
    call.socket->sendTextMessage(QString::fromUtf8(frame));
    // Out at once, so a burst of answers reaches the client while the next ones are built.
    call.socket->flush();
}
