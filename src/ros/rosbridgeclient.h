#pragma once

#include "rosfilterrules.h"

#include <QAbstractSocket>
#include <QElapsedTimer>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QObject>
#include <QStringList>
#include <QUrl>

#include <functional>

class QTimer;
class QWebSocket;

// The one channel to the ROS 2 graph of a device: rosbridge service calls over a WebSocket,
// answers matched to their callers by id, reconnection with a bounded back-off, and the
// node/parameter filter the parameter tools apply.
class RosBridgeClient : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString filterConfigFile READ filterConfigFile WRITE setFilterConfigFile NOTIFY filterConfigFileChanged)
    Q_PROPERTY(QUrl rosUrl READ rosUrl WRITE setRosUrl NOTIFY rosUrlChanged)
public:
    using NamesCallback = std::function<void(const QStringList &names, bool ok)>;
    using ArrayCallback = std::function<void(const QJsonArray &array, bool ok)>;
    using ObjectCallback = std::function<void(const QJsonObject &values, bool ok)>;
    using TopicHandler = std::function<void(const QJsonObject &msg)>;

    static constexpr int InitialReconnectDelayMs = 500;
    static constexpr int MaxReconnectDelayMs = 5000;
    // A connection that lasted at least this long resets the back-off when it drops; one that
    // drops sooner (a bridge that accepts and then closes) lets the back-off keep growing.
    static constexpr int StableConnectionMs = 5000;

    explicit RosBridgeClient(QObject *parent = nullptr);
    ~RosBridgeClient() override;

    // "ws://<address>:5010", the bridge of a device.
    static QUrl bridgeUrl(const QString &address);

    QString filterConfigFile() const { return m_filterConfigFile; }
    void setFilterConfigFile(const QString &path);
    QUrl rosUrl() const { return m_rosUrl; }
    void setRosUrl(const QUrl &url);

    virtual void reloadFilterConfig();
    virtual void connectToBridge();
    void disconnectFromBridge();
    bool isConnected() const { return m_connected; }
    int stableConnectionMs() const { return m_stableConnectionMs; }
    void setStableConnectionMs(int ms) { m_stableConnectionMs = qMax(0, ms); }
    // The delay the next reconnect will wait.
    int reconnectDelay() const { return m_reconnectDelay; }

    // Each returns its request id, which cancelCall() takes.
    QString listNodes(NamesCallback cb);
    QString listNodeParameters(const QString &node, NamesCallback cb);
    QString getNodeParameters(const QString &node, const QStringList &names, ArrayCallback cb);
    QString describeNodeParameters(const QString &node, const QStringList &names, ArrayCallback cb);
    QString setNodeParameters(const QString &node, const QJsonArray &parameters, ArrayCallback cb);
    // Returns the request id, which cancelCall() takes.
    QString callService(const QString &service, const QJsonObject &args, ObjectCallback cb);
    // Forgets a pending call: its callback will not be called. For callers that gave up waiting.
    void cancelCall(const QString &id);
    // While a failed answer's callback runs: the text the bridge gave as that answer's "values"
    // (rosbridge explains a failed call there, "Service … does not exist"); empty otherwise.
    QString callFailureText() const { return m_failureText; }
    int pendingCount() const { return int(m_pending.size()); }
    // The most calls that were pending at once since the last reset (for load figures).
    int maxPendingCount() const { return m_maxPending; }
    void resetMaxPendingCount() { m_maxPending = int(m_pending.size()); }

    bool isNodeFiltered(const QString &node) const;
    bool isParamFiltered(const QString &node, const QString &parameter) const;
    static bool matchesFilterPattern(const QString &name, const QString &pattern);

Q_SIGNALS:
    void connected();
    void closed();
    void errorOccurred(QString reason);
    void filterConfigFileChanged();
    void rosUrlChanged();

public Q_SLOTS:
    void onSocketConnected();
    void onSocketDisconnected();
    void onSocketError(QAbstractSocket::SocketError error);
    void onTextMessage(const QString &payload);

private:
    QString callServiceText(const QString &service, const QByteArray &argsJson, ObjectCallback cb);
    void send(const QByteArray &frame);
    void scheduleReconnect();
    void onReconnectTimer();
    void failPendingCalls();
    bool socketBusy() const;

    QString m_filterConfigFile;
    QUrl m_rosUrl;
    QWebSocket *m_socket = nullptr;
    bool m_connected = false;
    quint64 m_idCounter = 0;
    QUrl m_targetUrl;
    QTimer *m_reconnectTimer = nullptr;
    int m_reconnectDelay = InitialReconnectDelayMs;
    int m_stableConnectionMs = StableConnectionMs;
    QElapsedTimer m_connectedSince;
    QString m_failureText;
    QHash<QString, TopicHandler> m_topicHandlers;
    QHash<QString, ObjectCallback> m_pending;
    int m_maxPending = 0;
    bool m_dispatching = false; // an answer's callback is running
    bool m_flushNeeded = false;
    RosFilterRules::Table m_filters;
};
