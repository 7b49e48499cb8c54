/*
 * Talks rosbridge over one QWebSocket: each service call gets a new numeric id, its callback waits
 * in m_pending, and onTextMessage() takes it out when a service_response with that id arrives.
 * setRosUrl() and connectToBridge() record m_targetUrl, and disconnects or socket errors reopen
 * that URL after a doubling delay capped at MaxReconnectDelayMs. disconnectFromBridge() clears the
 * target to stop those reopens. A dropped connection fails every pending call, and node lists pass
 * through the filter table loaded from the filter config file.
 */
#include "rosbridgeclient.h"

#include "rosbridgeprotocol.h"
#include "roslogging.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

#include <algorithm>
#include <utility>

namespace {
// toString() turns any non-string element into an empty string.
QStringList stringList(const QJsonArray &array)
{
    QStringList list;
    list.reserve(array.size());
    for (const QJsonValue &v : array)
        list.append(v.toString());
    return list;
}
} // namespace

RosBridgeClient::RosBridgeClient(QObject *parent)
    : QObject(parent)
{
    m_socket = new QWebSocket(QString(), QWebSocketProtocol::Version13);
    m_socket->setParent(this);
    // Oversized frames are refused by the socket, the same limit parse() applies.
    m_socket->setMaxAllowedIncomingMessageSize(quint64(RosBridgeProtocol::MaxFrameSize));
    connect(m_socket, &QWebSocket::connected, this, &RosBridgeClient::onSocketConnected);
    connect(m_socket, &QWebSocket::disconnected, this, &RosBridgeClient::onSocketDisconnected);
    // An error and a disconnect can both ask for a reconnect; scheduleReconnect() ignores the
    // second while its timer is armed.
    connect(m_socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, &RosBridgeClient::onSocketError);
    connect(m_socket, &QWebSocket::textMessageReceived, this, &RosBridgeClient::onTextMessage);

    m_reconnectTimer = new QTimer(this);
    m_reconnectTimer->setObjectName(QStringLiteral("reconnectTimer"));
    // Single shot: each retry is armed again by scheduleReconnect() after the next failure.
    m_reconnectTimer->setSingleShot(true);
    connect(m_reconnectTimer, &QTimer::timeout, this, &RosBridgeClient::onReconnectTimer);
}

RosBridgeClient::~RosBridgeClient()
{
    // The socket dies with us; its last signals must not reach a half-destroyed client,
    // and pending callbacks are released without being called.
    m_socket->disconnect(this);
    m_reconnectTimer->stop();
    // Clearing destroys the callbacks without calling them.
    m_pending.clear();
    m_topicHandlers.clear();
}

QUrl RosBridgeClient::bridgeUrl(const QString &address)
{
    return QUrl(QStringLiteral("ws://%1:5010").arg(address));
}

void RosBridgeClient::setFilterConfigFile(const QString &path)
{
    if (path == m_filterConfigFile)
        return;
    m_filterConfigFile = path;
    emit filterConfigFileChanged();
    // An unreadable or missing file gives an empty table, which filters nothing.
    reloadFilterConfig();
}

void RosBridgeClient::setRosUrl(const QUrl &url)
{
    if (url == m_rosUrl)
        return;
    m_rosUrl = url;
    emit rosUrlChanged();
    // A new URL connects at once.
    connectToBridge();
}

void RosBridgeClient::reloadFilterConfig()
{
    m_filters = RosFilterRules::load(m_filterConfigFile);
}

bool RosBridgeClient::socketBusy() const
{
    const auto state = m_socket->state();
    // Host lookup counts as a connection attempt already under way.
    return state == QAbstractSocket::ConnectedState || state == QAbstractSocket::ConnectingState
        || state == QAbstractSocket::HostLookupState;
}

void RosBridgeClient::connectToBridge()
{
    if (!m_rosUrl.isValid())
        return;
    m_targetUrl = m_rosUrl;
    if (socketBusy() && m_socket->requestUrl() == m_rosUrl)
        return;
    if (m_socket->state() != QAbstractSocket::UnconnectedState)
        m_socket->abort(); // aimed elsewhere: that connection ends first
    m_reconnectTimer->stop();
    // A deliberate connect restarts the back-off at 500 ms.
    m_reconnectDelay = InitialReconnectDelayMs;
    m_socket->open(m_rosUrl);
}

void RosBridgeClient::disconnectFromBridge()
{
    m_reconnectTimer->stop();
    // With no target, the disconnected signal this close produces schedules no reconnect.
    m_targetUrl = QUrl();
    m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

QString RosBridgeClient::listNodes(NamesCallback cb)
{
    return callService(QStringLiteral("/rosapi/nodes"), QJsonObject(), [this, cb](const QJsonObject &values, bool ok) {
        if (!cb)
            return;
        if (!ok) {
            cb({}, false);
            return;
        }
        QStringList nodes = stringList(values.value(QLatin1String("nodes")).toArray());
        // Filtered nodes are removed before the caller sees the list; a failed call gives an empty
        // list and false.
        nodes.erase(std::remove_if(nodes.begin(), nodes.end(), [this](const QString &n) { return isNodeFiltered(n); }),
                    nodes.end());
        cb(nodes, true);
    });
}

QString RosBridgeClient::listNodeParameters(const QString &node, NamesCallback cb)
{
    // Parameter services are named after the node, so node "/cam" calls "/cam/list_parameters";
    // the names come from "result"."names".
    return callService(node + QLatin1String("/list_parameters"), QJsonObject(), [cb](const QJsonObject &values, bool ok) {
        if (!cb)
            return;
        if (!ok) {
            cb({}, false);
            return;
        }
        const QJsonObject result = values.value(QLatin1String("result")).toObject();
        cb(stringList(result.value(QLatin1String("names")).toArray()), true);
    });
}

namespace {
RosBridgeClient::ObjectCallback arrayField(const char *field, RosBridgeClient::ArrayCallback cb)
{
    // field is captured as a raw pointer, so it must outlive the callback; the callers pass string
    // literals.
    return [field, cb](const QJsonObject &values, bool ok) {
        if (!cb)
            return;
        if (!ok) {
            cb({}, false);
            return;
        }
        cb(values.value(QLatin1String(field)).toArray(), true);
    };
}
} // namespace

QString RosBridgeClient::getNodeParameters(const QString &node, const QStringList &names, ArrayCallback cb)
{
    // The names are written straight into JSON text by namesArgs(), with no QJsonArray in between.
    return callServiceText(node + QLatin1String("/get_parameters"), RosBridgeProtocol::namesArgs(names),
                    arrayField("values", std::move(cb)));
}

QString RosBridgeClient::describeNodeParameters(const QString &node, const QStringList &names, ArrayCallback cb)
{
    return callServiceText(node + QLatin1String("/describe_parameters"), RosBridgeProtocol::namesArgs(names),
                    arrayField("descriptors", std::move(cb)));
}

QString RosBridgeClient::setNodeParameters(const QString &node, const QJsonArray &parameters, ArrayCallback cb)
{
    return callService(node + QLatin1String("/set_parameters"), QJsonObject{{QStringLiteral("parameters"), parameters}},
                arrayField("results", std::move(cb)));
}

QString RosBridgeClient::callService(const QString &service, const QJsonObject &args, ObjectCallback cb)
{
    // Empty arguments go out as the literal "{}", without serializing.
    return callServiceText(service, args.isEmpty() ? QByteArray("{}") : QJsonDocument(args).toJson(QJsonDocument::Compact),
                           std::move(cb));
}

// Arguments come as JSON text: large name lists are written once, without a QJsonArray.
QString RosBridgeClient::callServiceText(const QString &service, const QByteArray &argsJson, ObjectCallback cb)
{
    // Ids are increasing decimal numbers from "1"; failPendingCalls() sorts on them numerically to
    // fail calls in the order they were made.
    const QString id = QString::number(++m_idCounter);
    // The callback is registered before the frame is sent, so an answer always finds it.
    m_pending.insert(id, std::move(cb));
    // High-water mark of pending calls, kept until resetMaxPendingCount().
    m_maxPending = qMax(m_maxPending, int(m_pending.size()));
    qCDebug(lcRosBridge).noquote() << "\n[RosBridgeClient] callService"
                                   << "\n  id      :" << id << "\n  service :" << service << "\n  args    :"
                                   << QString::fromUtf8(argsJson) << "\n  wsState :" << m_socket->state()
                                   << "\n  url     :" << m_socket->requestUrl().toString();
    send(RosBridgeProtocol::callServiceFrame(id, service, argsJson));
    return id;
}

void RosBridgeClient::cancelCall(const QString &id)
{
    // An unknown or already answered id has no effect; a late answer to a cancelled id then finds
    // no callback and is dropped.
    m_pending.remove(id);
}

void RosBridgeClient::send(const QByteArray &frame)
{
    const QString text = QString::fromUtf8(frame);
    qCDebug(lcRosBridge).noquote() << "[RosBridge] →" << text;
    // Only a warning: the frame is still handed to the socket.
    if (m_socket->state() != QAbstractSocket::ConnectedState)
        qCWarning(lcRosBridge).noquote() << "[RosBridge] not connected, state=" << m_socket->state()
                                         << "url=" << m_socket->requestUrl().toString();
    m_socket->sendTextMessage(text);
    // Out at once rather than on the next turn of the event loop; calls made while an answer
    // is being handled leave together once its callback returns.
    if (m_dispatching)
        m_flushNeeded = true;
    else
        m_socket->flush();
}

bool RosBridgeClient::isNodeFiltered(const QString &node) const
{
    return RosFilterRules::isNodeFiltered(m_filters, node);
}

bool RosBridgeClient::isParamFiltered(const QString &node, const QString &parameter) const
{
    return RosFilterRules::isParamFiltered(m_filters, node, parameter);
}

bool RosBridgeClient::matchesFilterPattern(const QString &name, const QString &pattern)
{
    return RosFilterRules::matches(name, pattern);
}

void RosBridgeClient::onSocketConnected()
{
    m_connected = true;
    m_reconnectTimer->stop();
    // The back-off is reset once the connection has proved stable (on its drop), not here.
    m_connectedSince.start();
    qCDebug(lcRosBridge).noquote() << "[RosBridge] connected to" << m_socket->requestUrl().toString();
    emit connected();
}

void RosBridgeClient::onSocketDisconnected()
{
    // Example: with the default 5000 ms, a connection that lasted 7 s resets the delay to 500 ms,
    // while one that lasted 1 s keeps the doubled delay.
    if (m_connected && m_connectedSince.isValid() && m_connectedSince.elapsed() >= m_stableConnectionMs)
        m_reconnectDelay = InitialReconnectDelayMs;
    m_connectedSince.invalidate();
    m_connected = false;
    // Slots connected to closed() may destroy this client; self tells whether it still exists.
    QPointer<RosBridgeClient> self(this);
    emit closed();
    if (!self)
        return;
    failPendingCalls();
    if (self)
        scheduleReconnect();
}

void RosBridgeClient::onSocketError(QAbstractSocket::SocketError)
{
    QPointer<RosBridgeClient> self(this);
    emit errorOccurred(m_socket->errorString());
    // A failed connect may bring an error without any disconnect, so the error schedules the retry
    // too.
    if (self)
        scheduleReconnect();
}

// An answer can only come on the connection that carried the request: once it is gone, every
// pending call fails instead of waiting for ever. Called after closed(), so owners that stop
// their work on closed() see these failures as stale.
void RosBridgeClient::failPendingCalls()
{
    if (m_pending.isEmpty())
        return;
    // The whole table is swapped out first, so calls made or cancelled from a callback touch a
    // fresh m_pending, not the one being walked.
    const QHash<QString, ObjectCallback> pending = std::exchange(m_pending, {});
    QStringList ids = pending.keys();
    // A numeric sort keeps "10" after "9", which a string sort would not.
    std::sort(ids.begin(), ids.end(),
              [](const QString &a, const QString &b) { return a.toULongLong() < b.toULongLong(); });
    QPointer<RosBridgeClient> self(this);
    for (const QString &id : std::as_const(ids)) {
        const ObjectCallback &cb = pending.value(id);
        if (cb)
            cb(QJsonObject(), false);
        // If a callback destroyed the client, the remaining callbacks are dropped uncalled.
        if (!self)
            return;
    }
}

void RosBridgeClient::scheduleReconnect()
{
    // Nothing to do with no target, with a timer already armed, or with a connection already under
    // way.
    if (!m_targetUrl.isValid() || m_reconnectTimer->isActive() || socketBusy())
        return;
    m_reconnectTimer->start(m_reconnectDelay);
    // The delay doubles after each arm: 500, 1000, 2000, 4000, then 5000 ms from then on.
    m_reconnectDelay = qMin(2 * m_reconnectDelay, MaxReconnectDelayMs);
}

void RosBridgeClient::onReconnectTimer()
{
    // Checked again when the timer fires, since the target may have been cleared or a connect
    // started meanwhile.
    if (m_targetUrl.isValid() && !socketBusy())
        m_socket->open(m_targetUrl);
}

void RosBridgeClient::onTextMessage(const QString &payload)
{
    const RosBridgeProtocol::Incoming in = RosBridgeProtocol::parse(payload);
    switch (in.op) {
    case RosBridgeProtocol::Incoming::ServiceResponse: {
        // Taken out before the call, so a callback that closes the bridge cannot see it failed twice.
        const ObjectCallback cb = m_pending.take(in.id);
        // An unknown id, or a call that was cancelled or already failed: the answer is ignored.
        if (!cb)
            break;
        QPointer<RosBridgeClient> self(this);
        // Only the outermost dispatch clears m_dispatching and flushes; a callback that spins the
        // event loop can start a nested one.
        const bool outer = !std::exchange(m_dispatching, true);
        // The failure text is set for callFailureText() during the callback, and the outer value
        // is restored afterwards.
        const QString outerFailure = std::exchange(m_failureText, in.result ? QString() : in.valuesText);
        cb(in.values, in.result);
        if (!self)
            break;
        m_failureText = outerFailure;
        if (!outer)
            break;
        m_dispatching = false;
        // Frames sent during the callback leave together here.
        if (std::exchange(m_flushNeeded, false))
            m_socket->flush();
        break;
    }
    case RosBridgeProtocol::Incoming::Publish: {
        // The handler is copied out of the hash before it runs.
        const TopicHandler handler = m_topicHandlers.value(in.topic);
        if (handler)
            handler(in.msg);
        break;
    }
    default:
        break;
    }
}
