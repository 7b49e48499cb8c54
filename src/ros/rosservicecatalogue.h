#pragma once

#include <QFileSystemWatcher>
#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QMetaType>
#include <QMultiHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <QUrl>
#include <QVariant>

#include <functional>

#include "rosbridgeclient.h"

// The ROS services of one device, found and introspected through rosapi, filtered by globs,
// and called with futures.
class RosServiceCatalogue : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl rosUrl READ rosUrl WRITE setRosUrl NOTIFY rosUrlChanged)
    Q_PROPERTY(QString filterFile READ filterFile WRITE setFilterFile NOTIFY filterFileChanged)
public:
    struct ServiceInfo
    {
        QString name;
        QString type;
        QJsonArray requestTypedefs;
        QJsonArray responseTypedefs;
    };

    static constexpr int MaxInFlight = 16;
    static constexpr int DefaultIntrospectionTimeoutMs = 10000;

    explicit RosServiceCatalogue(QObject *parent = nullptr);
    ~RosServiceCatalogue() override;

    QUrl rosUrl() const { return m_rosUrl; }
    void setRosUrl(const QUrl &url);
    QString filterFile() const { return m_filterFile; }
    void setFilterFile(const QString &path);

    RosBridgeClient *client() const { return m_client; }

    void refresh();
    QStringList services(const QString &pattern = QStringLiteral("*")) const;
    bool hasService(const QString &service) const { return m_services.contains(service); }
    ServiceInfo serviceInfo(const QString &service) const { return m_services.value(service); }
    QStringList servicesOfType(const QString &type) const;
    QJsonObject defaultRequest(const QString &service) const;
    static QJsonObject makeDefaultObject(const QJsonArray &typedefs);

    // The reply map {"ok", "values", "error"}; timeoutMs 0 waits for ever.
    QFuture<QVariant> callService(const QString &service, const QVariant &args, int timeoutMs = 0);
    // Sends only what differs from the service's default request.
    QFuture<QVariant> callServiceWithDefaults(const QString &service, const QVariant &args, int timeoutMs = 0);

    QStringList includePatterns() const { return m_include; }
    QStringList excludePatterns() const { return m_exclude; }
    // Sets both lists as the filter file would (and rescans when they change and we are connected).
    void setFilterPatterns(const QStringList &include, const QStringList &exclude);

    // Each rosapi call of a scan waits at most this long (0: for ever); a service whose
    // introspection times out counts as finished.
    int introspectionTimeout() const { return m_introspectionTimeoutMs; }
    void setIntrospectionTimeout(int ms) { m_introspectionTimeoutMs = qMax(0, ms); }

    // Why the last scan found nothing to introspect ("" when the service list was read).
    QString scanError() const { return m_scanError; }
    // Progress of the running scan.
    int finishedCount() const { return m_finished; }
    int totalCount() const { return m_total; }

Q_SIGNALS:
    void serviceDiscovered(QString service, RosServiceCatalogue::ServiceInfo info);
    void catalogueReady();
    void progressChanged(int finished, int total);
    void rosUrlChanged();
    void filterFileChanged();
    void filtersChanged();
    void callFinished(QString service, QVariant reply);
    void disconnected();

public Q_SLOTS:
    void pump();
    void stopScan();
    void onFilterFileChanged(const QString &path);

protected:
    virtual void rosUrlUpdated();
    virtual void filterFileUpdated();

private:
    using ScanCallback = std::function<void(const QJsonObject &values, bool ok)>;
    bool loadFilterFile(bool signal, bool watch);
    void setLists(const QStringList &include, const QStringList &exclude, bool signal);
    bool accepted(const QString &service) const;
    void onServiceList(const QJsonObject &values, bool ok);
    void doIntrospect(const QString &name, quint64 generation);
    void finishService(quint64 generation);
    void scanCall(const QString &service, const QJsonObject &args, quint64 generation, ScanCallback done);
    void postReady(quint64 generation);

    QUrl m_rosUrl;
    QString m_filterFile;
    QPointer<RosBridgeClient> m_client;
    QHash<QString, ServiceInfo> m_services;
    QMultiHash<QString, QString> m_byType;

    QStringList m_queue;
    int m_inFlight = 0;
    int m_total = 0;
    int m_finished = 0;
    quint64 m_generation = 0;
    QTimer m_pumpTimer;
    // Time-out timers of the current scan live under it and go with it.
    QPointer<QObject> m_scanScope;
    int m_introspectionTimeoutMs = DefaultIntrospectionTimeoutMs;
    QString m_scanError;

    QStringList m_include;
    QStringList m_exclude;
    QString m_watchedPath;
    QFileSystemWatcher m_watcher;
};

Q_DECLARE_METATYPE(RosServiceCatalogue::ServiceInfo)
