#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class ConnectivityTick;
class QDebug;

// One live discovered device: where its datagrams come from, the location chosen for it,
// its SERVER text and key, the PC interface facing it and its merged JSON description.
// Records are owned by the provider and always held elsewhere through QPointer<SsdpDevice>.
class SsdpDevice : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QHostAddress srcAddress READ srcAddress WRITE setSrcAddress NOTIFY srcAddressChanged)
    Q_PROPERTY(QString location READ location WRITE setLocation NOTIFY locationChanged)
    Q_PROPERTY(QString server READ server WRITE setServer NOTIFY serverChanged)
    Q_PROPERTY(QString usn READ usn WRITE setUsn NOTIFY usnChanged)
    Q_PROPERTY(QDateTime updateDateTime READ updateDateTime WRITE setUpdateDateTime)
    Q_PROPERTY(QString boardModel READ boardModel WRITE setBoardModel NOTIFY boardModelChanged)
    Q_PROPERTY(QString modelType READ modelType WRITE setModelType NOTIFY modelTypeChanged)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QString interfaceName READ interfaceName WRITE setInterfaceName NOTIFY interfaceNameChanged)
    Q_PROPERTY(int interfaceIndex READ interfaceIndex WRITE setInterfaceIndex NOTIFY interfaceIndexChanged)
    Q_PROPERTY(QHostAddress interfaceAddress READ interfaceAddress WRITE setInterfaceAddress NOTIFY interfaceAddressChanged)
    Q_PROPERTY(bool hostSameSubnet READ hostSameSubnet WRITE setHostSameSubnet NOTIFY hostSameSubnetChanged)
    Q_PROPERTY(QJsonObject deviceProp READ deviceProp WRITE setDeviceProp NOTIFY devicePropChanged)
    Q_PROPERTY(bool connected READ connected WRITE setConnected NOTIFY connectedChanged)

public:
    // A record counts as connected when its last sighting is at most this old.
    static constexpr int ConnectedWindowMs = 2000;
    static constexpr int PollIntervalMs = 500;

    SsdpDevice(const QHostAddress &srcAddress, const QString &location, const QString &server,
               const QString &usn, const QDateTime &updateDateTime, const QString &boardModel,
               const QString &modelType, const QString &name, const QJsonObject &deviceProp,
               const QString &interfaceName, int interfaceIndex, const QHostAddress &interfaceAddress,
               bool hostSameSubnet, QObject *parent = nullptr);
    ~SsdpDevice() override;

    const QHostAddress &srcAddress() const { return m_srcAddress; }
    const QString &location() const { return m_location; }
    const QString &server() const { return m_server; }
    const QString &usn() const { return m_usn; }
    const QDateTime &updateDateTime() const { return m_updateDateTime; }
    const QString &boardModel() const { return m_boardModel; }
    const QString &modelType() const { return m_modelType; }
    const QString &name() const { return m_name; }
    const QString &interfaceName() const { return m_interfaceName; }
    int interfaceIndex() const { return m_interfaceIndex; }
    const QHostAddress &interfaceAddress() const { return m_interfaceAddress; }
    bool hostSameSubnet() const { return m_hostSameSubnet; }
    const QJsonObject &deviceProp() const { return m_deviceProp; }
    bool connected() const { return m_connected; }
    bool everConnected() const { return m_everConnected; }

    void setSrcAddress(const QHostAddress &value);
    void setLocation(const QString &value);
    void setServer(const QString &value);
    void setUsn(const QString &value);
    void setUpdateDateTime(const QDateTime &value);
    void setBoardModel(const QString &value);
    void setModelType(const QString &value);
    void setName(const QString &value);
    void setInterfaceName(const QString &value);
    void setInterfaceIndex(int value);
    void setInterfaceAddress(const QHostAddress &value);
    void setHostSameSubnet(bool value);
    void setDeviceProp(const QJsonObject &value);
    void setConnected(bool value);

    // Copies "id", "model", "type" and "usn" of prop into name, boardModel, modelType and usn.
    virtual void applyDeviceProp(const QJsonObject &prop);

    // Whether the last sighting is valid and at most ConnectedWindowMs old.
    bool seenRecently(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;

    // Time of the last sighting that came from srcAddress itself (a device may also be heard
    // from other addresses); starts as the update time given at construction.
    const QDateTime &addressSeenDateTime() const { return m_addressSeenDateTime; }
    void setAddressSeenDateTime(const QDateTime &value) { m_addressSeenDateTime = value; }
    // Whether location is usable and not on the beacon port, so that no sighting replaces it
    // (worked out once per location).
    bool locationSettled() const;

    // Changes whenever a property other than the times and flags changes; unique in the
    // process, so a record never takes the number of another, even one destroyed before.
    quint64 revision() const { return m_revision; }

    // Whether srcAddress itself spoke within ConnectedWindowMs.
    bool addressAlive(const QDateTime &now = QDateTime::currentDateTimeUtc()) const;

    // Sightings of this record's key from another address, ignored while srcAddress spoke,
    // and the last address they came from.
    quint64 otherHostSightings() const { return m_otherHostSightings; }
    const QHostAddress &otherHostAddress() const { return m_otherHostAddress; }
    // Counts one such sighting; true when it came from an address not heard before.
    bool noteOtherHost(const QHostAddress &address);

Q_SIGNALS:
    void srcAddressChanged();
    void locationChanged();
    void serverChanged();
    void usnChanged();
    void boardModelChanged();
    void modelTypeChanged();
    void nameChanged();
    void interfaceNameChanged();
    void interfaceIndexChanged();
    void interfaceAddressChanged();
    void hostSameSubnetChanged();
    void devicePropChanged();
    void connectedChanged();
    void reconnection();

public Q_SLOTS:
    // Re-checks the connected flag and the same-subnet flag now. The shared connectivity tick
    // does the first every 500 ms while the record is live, the second when interfaces change.
    void pollConnectivity();

public:
    // Recomputes hostSameSubnet now; also done on every poll and whenever the source address or
    // the facing interface changes, so a new or moved record does not wait for the next poll.
    void refreshHostSameSubnet();

protected:
    virtual void onConnectedChanged();

private:
    friend class ConnectivityTick;
    bool computeSameSubnet() const;
    // The connected check alone; returns the new connected state.
    bool pollConnectedAt(const QDateTime &now);
    void wakeTick();

    QHostAddress m_srcAddress;
    QString m_location;
    QString m_server;
    QString m_usn;
    QDateTime m_updateDateTime;
    QString m_boardModel;
    QString m_modelType;
    QString m_name;
    QString m_interfaceName;
    int m_interfaceIndex = 0;
    QHostAddress m_interfaceAddress;
    bool m_hostSameSubnet = false;
    QJsonObject m_deviceProp;
    bool m_connected = false;
    bool m_everConnected = false;
    QDateTime m_addressSeenDateTime;
    QPointer<ConnectivityTick> m_tick;
    bool m_awake = false; // visited by the tick
    bool m_subnetDue = false; // subnet re-checked on the next tick
    mutable qint8 m_locationSettled = -1; // unknown until asked
    quint64 m_revision = 0;
    quint64 m_otherHostSightings = 0;
    QHostAddress m_otherHostAddress;
    void touch();
};

QDebug operator<<(QDebug dbg, const SsdpDevice *device);

Q_DECLARE_METATYPE(SsdpDevice *)
