#pragma once

#include "rossimgraph.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QElapsedTimer>
#include <QUrl>

#include <memory>

class QWebSocket;
class QTcpServer;
class QWebSocketServer;

// The simulated device's rosbridge (protocol version 2): JSON text frames over a WebSocket,
// "call_service" answered by "service_response" with the same id. It can behave like a busy
// or failing bridge: a latency per call, one call at a time, a connection dropped after N
// calls, services that never answer.
class RosBridgeServer : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        RosSimGraph::Options graph;
        int latencyMs = 0;
        bool serial = false;        // answer strictly one call at a time, in arrival order
        int dropAfter = 0;          // close the connection carrying the N-th call (once); 0: never
        QStringList neverAnswer;    // calls of these services, and rosapi calls about them, stay unanswered
    };

    explicit RosBridgeServer(const Options &options, QObject *parent = nullptr);
    ~RosBridgeServer() override;

    // Loads the graph and listens; false with an error text.
    bool listen(const QHostAddress &address, quint16 port, QString *error = nullptr);
    quint16 port() const;
    QUrl url() const;
    RosSimGraph &graph() { return *m_graph; }

    void setLatency(int ms) { m_options.latencyMs = qMax(0, ms); }
    void setSerial(bool serial) { m_options.serial = serial; }
    void setNeverAnswer(const QStringList &services) { m_options.neverAnswer = services; }
    void setDropAfter(int calls) { m_options.dropAfter = calls; m_dropped = false; m_callCount = 0; }
    // Drops every client connection at once, as a bridge that dies does.
    void dropConnections();

    // Counters for tests and benchmarks.
    int connectionCount() const { return m_connectionCount; }
    int callCount() const { return m_callCount; }
    int maxOutstanding() const { return m_maxOutstanding; }
    void resetCounters();
    // The last call requests received (at most 10000), oldest first.
    QList<QJsonObject> receivedCalls() const { return m_received; }

Q_SIGNALS:
    void callReceived(QString service);

private:
    struct Call
    {
        QPointer<QWebSocket> socket;
        QJsonValue id;
        QString service;
        QJsonObject args;
        qint64 arrivedNs = 0;
    };
    void onNewConnection();
    void onTextMessage(QWebSocket *socket, const QString &text);
    void sendStatus(QWebSocket *socket, const QString &level, const QString &message);
    bool neverAnswers(const Call &call) const;
    void answer(const Call &call);
    void serveNext();

    Options m_options;
    std::unique_ptr<RosSimGraph> m_graph;
    // Connections are accepted here with Nagle's delay off, as a real bridge does, then handed
    // to the WebSocket server for the handshake.
    QTcpServer *m_tcp = nullptr;
    QWebSocketServer *m_server = nullptr;
    QList<QPointer<QWebSocket>> m_clients;
    QList<Call> m_queue;     // serial mode
    bool m_serving = false;  // serial mode: a call is being answered
    // Serial mode: when the call being served is due. Each call takes exactly the latency from
    // the moment the bridge turns to it, so timer wake-up delays do not add up over a queue.
    qint64 m_lastDueNs = 0;
    QElapsedTimer m_clock;
    bool m_dropped = false;
    int m_connectionCount = 0;
    int m_callCount = 0;
    int m_outstanding = 0;
    int m_maxOutstanding = 0;
    QList<QJsonObject> m_received;
};
