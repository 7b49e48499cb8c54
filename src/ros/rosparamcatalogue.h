#pragma once

#include <QHash>
#include <QJsonObject>
#include <QMap>
#include <QMetaType>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QUrl>
#include <QVariant>

#include <functional>
#include <memory>

#include "rosbridgeclient.h"

// Every ROS 2 parameter of every node of one device, read through its own bridge client, and
// written back in batches: one set request per node.
class RosParamCatalogue : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString filterConfigFile READ filterConfigFile WRITE setFilterConfigFile NOTIFY filterConfigFileChanged)
    Q_PROPERTY(QUrl rosUrl READ rosUrl WRITE setRosUrl NOTIFY rosUrlChanged)
public:
    struct ParamInfo
    {
        QString node;  // as listed, with its leading "/"
        QString name;  // within the node
        QString type;  // "bool", "int", "double", "string", "list" or "null"
        QVariant value;
    };

    // Calls of one scan on the wire at once; the rest wait their turn and go out as answers
    // come back, so a large graph neither floods the bridge nor waits on a burst. As many as the
    // service scan keeps: a field bridge answers one at a time anyway, and beyond this the
    // answers' parsing, not the bridge, sets the pace.
    static constexpr int MaxInFlight = 16;
    // Each call of a scan and each set request is answered within this time or given up.
    static constexpr int DefaultCallTimeoutMs = 10000;

    explicit RosParamCatalogue(QObject *parent = nullptr);
    ~RosParamCatalogue() override;

    QString filterConfigFile() const { return m_filterConfigFile; }
    void setFilterConfigFile(const QString &path);
    QUrl rosUrl() const { return m_rosUrl; }
    void setRosUrl(const QUrl &url);

    RosBridgeClient *client() const { return m_client; }
    // Calls of one scan on the wire at once (at least 1); a larger window sends sooner but
    // loads the bridge more.
    int maxInFlight() const { return m_maxInFlight; }
    void setMaxInFlight(int calls) { m_maxInFlight = qMax(1, calls); }
    // Time allowed to each call of a scan and each set request (0: wait for ever). A node
    // that does not answer in time is reported by nodeUnanswered() and the scan goes on
    // with the others.
    int callTimeout() const { return m_callTimeoutMs; }
    void setCallTimeout(int ms) { m_callTimeoutMs = qMax(0, ms); }
    // The nodes of the last scan that did not answer in time.
    QStringList unansweredNodes() const { return m_unanswered; }

    // Full name (node + "/" + name) to parameter, ordered by full name.
    const QMap<QString, ParamInfo> &parameters() const { return m_params; }
    QStringList parametersOfNode(const QString &node) const;
    QStringList parametersOfType(const QString &type) const;
    bool isDirty() const { return m_dirty; }
    int pendingCount() const { return int(m_pending.size()); }
    QStringList pendingNames() const;
    // In the catalogue, or in it before the scan under way (its rows are still on screen, and
    // an edit made there is kept for the parameter the scan finds again).
    bool knowsParameter(const QString &fullName) const;
    // Forgets the queued writes without sending them.
    void clearPending();

    void refresh();
    void queueParameter(const QString &fullName, const QVariant &newValue);
    void savePending();

Q_SIGNALS:
    void parameterDiscovered(QString fullName, RosParamCatalogue::ParamInfo info);
    void parameterQueued(QString fullName, QVariant newValue);
    void catalogueReady();
    void filterConfigFileChanged();
    void rosUrlChanged();
    // Once per scan, when every node of it has been listed and fetched (or failed); ok is false
    // when the node list itself could not be read.
    void scanFinished(bool ok);
    // Per parameter of a save, from the device's own set result.
    void parameterSaved(QString fullName);
    void parameterRefused(QString fullName, QString reason);
    // Queued writes kept through a rescan whose parameters the device no longer has (or the
    // filter now hides): they are dropped, never written.
    void pendingDropped(QStringList fullNames);
    // Once per node and scan: one of its calls was not answered within callTimeout().
    void nodeUnanswered(QString node);

protected:
    virtual void filterConfigFileUpdated();
    virtual void rebuildClient();

private:
    void onNodeList(quint64 generation, const QStringList &nodes, bool ok);
    void fetchNode(quint64 generation, const QString &node, const QStringList &names, bool ok);
    void onValues(quint64 generation, const QString &node, const QStringList &names, const QJsonArray &values, bool ok);
    void onDescriptors(quint64 generation, const QString &node, const QStringList &names, const QJsonArray &values,
                       const QJsonArray &descriptors, bool ok);
    void fetchDone();
    void listingDone(quint64 generation);
    void onSetResults(const QStringList &fullNames, const QJsonArray &results, bool ok);
    void abandonScan();
    // After a complete scan: the queued writes of parameters it did not find again go.
    void dropVanishedPending();
    // Queues one call of the current scan; pump() sends what the window allows, oldest first.
    void enqueue(std::function<void()> call);
    void pump();
    // An answer of the current scan came back: its place in the window is free.
    void answered();
    // Gives a call up after callTimeout(): cancels it at the client, reports its node and
    // runs onTimeout, unless its answer came first (done is then set).
    void armTimeout(const std::shared_ptr<bool> &done, const QString &id, quint64 generation, const QString &node,
                    std::function<void()> onTimeout);

    QString m_filterConfigFile;
    QUrl m_rosUrl;
    QPointer<RosBridgeClient> m_client;
    QMap<QString, ParamInfo> m_params;
    QMultiHash<QString, QString> m_byNode;
    QMultiHash<QString, QString> m_byType;
    QHash<QString, QJsonObject> m_pending; // kept through rescans, matched again by full name
    QSet<QString> m_previousNames;         // the catalogue before the scan under way
    QSet<QString> m_unansweredNodes;       // nodes of the scan under way that did not answer
    bool m_dirty = false;
    int m_outstandingFetches = 0;
    // A scan is abandoned by the next refresh and by a lost connection: answers that belong
    // to an abandoned scan are ignored.
    quint64 m_generation = 0;
    int m_outstandingLists = 0;
    bool m_scanning = false;
    QList<std::function<void()>> m_calls; // waiting for a place in the window, oldest first
    int m_inFlight = 0;
    int m_maxInFlight = MaxInFlight;
    int m_callTimeoutMs = DefaultCallTimeoutMs;
    QStringList m_unanswered;
};

Q_DECLARE_METATYPE(RosParamCatalogue::ParamInfo)
