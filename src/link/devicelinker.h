#pragma once

#include "icominterface.h"
#include "linkstatistics.h"

#include <QByteArray>
#include <QJsonArray>
#include <QMap>
#include <QPointer>
#include <QStringList>

#include <memory>

class AppOrlimProtocol;
class ComOrlimProtocol;
class IPortOwnerLookup;
class QIODevice;
class QTimer;
struct ProtoBloc;
struct PortOwner;

// The link to one gimbal: owns the transport (UDP socket or serial port), the frame codec on
// it and the protocol description. Detects the gimbal family from the answer to its probe,
// keeps the link status, turns received blocs into dataChanged signals and batches writes.
class DeviceLinker : public IComInterface
{
    Q_OBJECT
    Q_PROPERTY(bool connected READ isConnected NOTIFY connectedChanged)
    Q_PROPERTY(QString deviceProduct READ deviceProduct NOTIFY deviceProductChanged)
    Q_PROPERTY(QJsonObject linkStatistics READ linkStatistics NOTIFY linkStatisticsChanged)
public:
    enum GSMODE { VELOCITY = 0, POSITION = 1, STOW = 2, GEOT = 3, TRACKER = 4, PATHTRACK = 5 };
    Q_ENUM(GSMODE)
    enum GMode {
        GM_VELOCITY = 0,
        GM_POSITION = 1,
        GM_STOW = 2,
        GM_GEOTRACK = 3,
        GM_PATHTRACK = 4,
        GM_TSD_VIDTRACK = 4,
        GM_TSD_PATHTRACK = 5,
    };
    Q_ENUM(GMode)

    explicit DeviceLinker(QObject *parent = nullptr);
    ~DeviceLinker() override;

    bool isConnected() const { return m_connected; }
    QString deviceProduct() const { return m_deviceProduct; }
    // Figures of the link since the last comConnect (see LinkStatistics::toJson).
    QJsonObject linkStatistics() const;
    // linkStatisticsChanged comes at most this often, a change of state at once.
    static constexpr int StatisticsPeriodMs = 250;

    // Folder of the protocol description files; the host's resources by default.
    void setProtocolFolder(const QString &folder);
    QString protocolFolder() const { return m_protocolFolder; }
    // Replaces the way port owners are found and ended (the platform's own by default).
    void setPortOwnerLookup(std::unique_ptr<IPortOwnerLookup> lookup);
    // Serial ports taken as present instead of the machine's own list (empty: the machine's).
    void setAvailableSerialPorts(const QStringList &ports) { m_serialPorts = ports; }

    void setValue(int deviceId, int catId, QString propertyName, QVariant value) override;
    void setValue(QString deviceName, QString catName, QString propertyName, QVariant value) override;

public Q_SLOTS:
    void comConnect(QString src) override;
    void comDisconnect() override;
    void abort() override;
    IComInterface::DeviceType deviceType() override;
    QString getAllDeviceInfoAsJson() override;
    int fixedValue() override;
    QStringList noCodeApp() override;
    QVariant getValue(QString deviceName, QString catName, QString propertyName) override;
    IComInterface::ComStatus status() override;
    QJsonArray fonctions() override;

Q_SIGNALS:
    void connectedChanged();
    void deviceProductChanged();
    void userDeclinedPortRelease();
    void udpBindStateChanged(bool ok, QString reason);
    void linkStatisticsChanged(QJsonObject statistics);
    // A write refused before anything was set or sent: not a number, outside the item's
    // min/max, or not fitting its type. reason says which, in English.
    void valueRefused(QString deviceName, QString catName, QString propertyName, QString reason);

private Q_SLOTS:
    void onProtocolMessage(QByteArray payload);
    void linkWithGimbal();

private:
    void onMessageReceived(const QByteArray &payload);
    void bindUdp(const QString &address, int port);
    bool bindAndAttachUdp(const QString &address, int port, QString *error);
    void handleBindFailure(const QString &socketError, const QString &address, int port);
    void askPortRelease(const QString &address, int port, const QList<PortOwner> &owners);
    void releasePortAndRetry(const QString &address, int port, const QList<PortOwner> &owners);
    void attach(QIODevice *device);
    bool loadFamily(int family);
    void rebuildFunctions();
    bool refuseValue(const ProtoBloc &bloc, const QString &deviceName, const QString &catName,
                     const QString &propertyName, const QVariant &value);
    bool deferUntilIdentified(const QString &deviceName, const QString &catName, int deviceId, int catId,
                              const QString &propertyName, const QVariant &value);
    void sendDeferredWrites();
    void queueBloc(quint8 blocClass, quint8 blocId);
    void flush();
    void sendProbe(bool first);
    void stopEngagement();
    void closeTransport();
    void disconnectOnFailure();
    void setStatus(ComStatus status);
    void setConnected(bool connected);
    void setDeviceProduct(const QString &product);
    void onStatisticsTick();
    void publishStatistics();

    AppOrlimProtocol *m_protocol = nullptr;
    QPointer<QIODevice> m_device;
    QPointer<ComOrlimProtocol> m_codec;
    QTimer *m_watchdog = nullptr;
    QTimer *m_statsTimer = nullptr;
    LinkStatistics m_stats;
    qint64 m_statsPublishedAt = -1;
    QJsonObject m_statsPublished;
    LinkStatistics::State m_statsPublishedState = LinkStatistics::State::Silent;
    QPointer<QTimer> m_engageTimer;
    std::unique_ptr<IPortOwnerLookup> m_portOwners;
    QMap<quint32, QByteArray> m_pending;
    // Writes to blocs not known before the gimbal identified itself, in the order made.
    struct DeferredWrite
    {
        QString deviceName; // empty: by numbers
        QString catName;
        int deviceId = 0;
        int catId = 0;
        QString propertyName;
        QVariant value;
    };
    QList<DeferredWrite> m_deferred;
    bool m_familyLoaded = false; // a gimbal family's description has been loaded
    bool m_flushForCamera = false;
    quint64 m_generation = 0;
    int m_probesUnanswered = 0; // probes sent since the engagement started or the last identification
    ComStatus m_status = noCom;
    bool m_connected = false;
    QString m_deviceProduct;
    QString m_source; // the connection string of the last comConnect
    QString m_protocolFolder;
    QStringList m_serialPorts;
    QStringList m_noCodeApp;
    QJsonArray m_fonctions;
};
