#include "rosbridgeserver.h"

#include <QJsonDocument>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

namespace {
constexpr int MaxLoggedCalls = 10000;
constexpr qsizetype MaxFrame = 16 * 1024 * 1024;
}

RosBridgeServer::RosBridgeServer(const Options &options, QObject *parent)
    : QObject(parent)
    , m_options(options)
    , m_graph(std::make_unique<RosSimGraph>(options.graph))
{
    m_server = new QWebSocketServer(QStringLiteral("orlim-devsim rosbridge"), QWebSocketServer::NonSecureMode, this);
    connect(m_server, &QWebSocketServer::newConnection, this, &RosBridgeServer::onNewConnection);
}

RosBridgeServer::~RosBridgeServer()
{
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
    if (!m_graph->load(&loadError)) {
        if (error)
            *error = loadError;
        return false;
    }
    if (!m_server->listen(address, port)) {
        if (error)
            *error = m_server->errorString();
        return false;
    }
    return true;
}

quint16 RosBridgeServer::port() const
{
    return m_server->serverPort();
}

QUrl RosBridgeServer::url() const
{
    QUrl u;
    u.setScheme(QStringLiteral("ws"));
    u.setHost(m_server->serverAddress().toString());
    u.setPort(m_server->serverPort());
    return u;
}

void RosBridgeServer::resetCounters()
{
    m_callCount = 0;
    m_maxOutstanding = m_outstanding;
    m_received.clear();
}

void RosBridgeServer::dropConnections()
{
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
        socket->setParent(this);
        socket->setMaxAllowedIncomingMessageSize(MaxFrame);
        m_clients.append(socket);
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, socket](const QString &text) { onTextMessage(socket, text); });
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
              message.value(QLatin1String("args")).toObject()};
    ++m_callCount;
    if (m_received.size() >= MaxLoggedCalls)
        m_received.removeFirst();
    m_received.append(message);
    emit callReceived(call.service);
    if (m_options.dropAfter > 0 && !m_dropped && m_callCount >= m_options.dropAfter) {
        m_dropped = true;
        socket->abort();
        return;
    }
    if (neverAnswers(call))
        return;
    ++m_outstanding;
    m_maxOutstanding = qMax(m_maxOutstanding, m_outstanding);
    if (m_options.serial) {
        m_queue.append(call);
        serveNext();
        return;
    }
    QTimer::singleShot(m_options.latencyMs, Qt::PreciseTimer, this, [this, call] { answer(call); });
}

void RosBridgeServer::serveNext()
{
    // Calls of a connection that has gone are dropped without taking a turn.
    while (!m_queue.isEmpty() && !m_queue.first().socket) {
        m_queue.removeFirst();
        --m_outstanding;
    }
    if (m_serving || m_queue.isEmpty())
        return;
    m_serving = true;
    const Call call = m_queue.takeFirst();
    QTimer::singleShot(m_options.latencyMs, Qt::PreciseTimer, this, [this, call] {
        answer(call);
        m_serving = false;
        serveNext();
    });
}

void RosBridgeServer::answer(const Call &call)
{
    --m_outstanding;
    if (!call.socket || call.socket->state() != QAbstractSocket::ConnectedState)
        return;
    const RosSimGraph::Answer a = m_graph->call(call.service, call.args);
    QJsonObject response{{QStringLiteral("op"), QStringLiteral("service_response")},
                         {QStringLiteral("service"), call.service},
                         {QStringLiteral("values"), a.values},
                         {QStringLiteral("result"), a.result}};
    if (!call.id.isUndefined())
        response.insert(QStringLiteral("id"), call.id);
    call.socket->sendTextMessage(QString::fromUtf8(QJsonDocument(response).toJson(QJsonDocument::Compact)));
}
