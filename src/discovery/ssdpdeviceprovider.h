#pragma once

#include "ssdpdevice.h"

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

class QTimer;
class SSDPDeviceFinder;
class UdpBeaconScanner;

using SsdpDeviceList = QList<QPointer<SsdpDevice>>;

// Turns SSDP and beacon sightings into one list of live device records. A sighting becomes a
// record once its key (normalised USN) and a usable location are known; later sightings are
// merged into the record; records silent for staleAfterMs leave the list and are deleted.
class SsdpDeviceProvider : public QObject
{
    Q_OBJECT
    Q_PROPERTY(SsdpDeviceList availableBoard READ availableBoard WRITE setAvailableBoard NOTIFY availableBoardChanged)
    Q_PROPERTY(bool autoDetectDevice READ autoDetectDevice WRITE setAutoDetectDevice NOTIFY autoDetectDeviceChanged)

public:
    // Clocks and sources of a provider. The defaults are those of the product; tests shorten
    // the clocks and may leave the sockets closed to drive the handlers directly.
    struct Options
    {
        bool startSources = true;
        quint16 ssdpPort = 1900;
        quint16 beaconPort = 15000;
        int expiryIntervalMs = 2000;
        int staleAfterMs = 5000;
        int purgeIntervalMs = 3000;
        int pendingMaxAgeMs = 10000;
    };

    explicit SsdpDeviceProvider(QObject *parent = nullptr);
    explicit SsdpDeviceProvider(const Options &options, QObject *parent = nullptr);
    ~SsdpDeviceProvider() override;

    // The process-wide provider, created on first call with no parent.
    static SsdpDeviceProvider *instance();

    SsdpDeviceList availableBoard() const { return m_availableBoard; }
    void setAvailableBoard(const SsdpDeviceList &list);
    bool autoDetectDevice() const { return m_autoDetectDevice; }
    void setAutoDetectDevice(bool value);

    bool isDeviceConnected(SsdpDevice *device) const;

    // While availableBoardChanged is emitted because one record was added or changed, that
    // record, so a listener can do that record's work alone; null when the list itself
    // changed (records left it, or it was replaced) and at any other time.
    SsdpDevice *changedRecord() const { return m_changedRecord; }

    SSDPDeviceFinder *finder() const { return m_finder; }
    UdpBeaconScanner *beaconScanner() const { return m_beaconScanner; }
    int pendingCount() const { return int(m_pending.size()); }

    Q_INVOKABLE void handleBeacon(const QHostAddress &sender, const QJsonObject &json, int ifaceIndex);
    Q_INVOKABLE bool isConnectedKey(const QString &usnOrEmpty, const QString &ipOrEmpty) const;
    Q_INVOKABLE QDateTime lastSeenForKey(const QString &usnOrEmpty, const QString &ipOrEmpty) const;
    Q_INVOKABLE void removeDeviceByKey(const QString &usnOrEmpty, const QString &ipOrEmpty,
                                       bool ignoreUntilRediscover = true);
    Q_INVOKABLE void clearIgnored(const QString &usnOrEmpty, const QString &ipOrEmpty);

Q_SIGNALS:
    void availableBoardChanged();
    void autoDetectDeviceChanged();

public Q_SLOTS:
    // SSDP handler, connected to the finder's deviceFound.
    void onSsdpDeviceFound(const QHostAddress &sender, const QMap<QString, QString> &headers, int ifaceIndex);
    void onExpiryTimer();
    void onPendingPurgeTimer();

private Q_SLOTS:
    void onRecordKeyChanged();

private:
    struct PendingSighting
    {
        QHostAddress srcAddress;
        QString usn;
        QString location;
        QString server;
        QJsonObject json;
        QDateTime lastSeen;
        QString interfaceName;
        int interfaceIndex = 0;
        QHostAddress interfaceAddress;
    };

    // What a sighting gives besides its raw fields, worked out once per distinct datagram of a
    // sender; serial names that datagram (0: not remembered).
    struct SightingDerived
    {
        quint64 serial = 0;
        bool beacon = false;
        QString server; // beacons: vendor and version
        QString id;     // beacons: "id" trimmed
    };
    void upsertDevice(const char *source, const QHostAddress &sender, const QString &usn,
                      const QString &location, const QString &server, const QJsonObject &json,
                      int ifaceIndex, const SightingDerived *derived = nullptr);
    void mergeInto(SsdpDevice *d, const QHostAddress &sender, const QString &usn, const QString &location,
                   const QString &server, const QJsonObject &json, int ifaceIndex, const SightingDerived *derived);
    void promote(const PendingSighting &entry);
    SsdpDevice *findByKey(const QString &usn, const QString &ip) const;
    // Lookups by address and by key answer from hashes rebuilt only when the list, or a
    // record's address or key, changed: a sighting costs the same with 10 records or 2,000.
    void ensureIndex() const;
    void indexRecord(SsdpDevice *d, qsizetype position) const;
    void watchRecord(SsdpDevice *record);
    struct ResolvedInterface
    {
        QString name;
        int index = 0;
        QHostAddress address;
        bool valid = false;
    };
    ResolvedInterface resolveInterface(int ifaceIndex, const QHostAddress &sender);

    bool removeMatching(const QString &usn, const QString &ip);
    // An SSDP byebye from the record's own address: disconnected now, and out of the list.
    void sayGoodbye(const QHostAddress &sender, const QString &usn);
    void publish(const SsdpDeviceList &list);
    void announceRecord(SsdpDevice *record);

    SsdpDeviceList m_availableBoard;
    bool m_autoDetectDevice = true;
    QPointer<SsdpDevice> m_changedRecord;
    QHash<QString, PendingSighting> m_pending;
    QTimer *m_pendingPurgeTimer = nullptr;
    SSDPDeviceFinder *m_finder = nullptr;
    UdpBeaconScanner *m_beaconScanner = nullptr;
    QTimer *m_expiryTimer = nullptr;
    int m_staleAfterMs = 5000;
    int m_pendingMaxAgeMs = 10000;
    QSet<QString> m_ignoredUsns;
    QSet<QString> m_ignoredIps;

    struct Indexed
    {
        SsdpDevice *record = nullptr;
        qsizetype position = 0;
    };
    Indexed indexedAt(const QHostAddress &address) const;
    mutable QHash<quint32, Indexed> m_byIpv4;
    mutable QHash<QHostAddress, Indexed> m_byOtherAddress;
    mutable QHash<QString, Indexed> m_byUsn;
    mutable QSet<const SsdpDevice *> m_listed;
    mutable bool m_indexDirty = true;
    // Pure results kept between sightings: the facing interface per arrival interface and
    // sender (until the PC's interfaces change) and whether a location is final.
    QHash<quint64, ResolvedInterface> m_resolvedInterfaces; // arrival index, IPv4 sender
    quint64 m_resolvedGeneration = 0;
    // The last beacon and SSDP datagram of each sender with what the provider derives from
    // them, and per record the description last merged in with the result: merging the same
    // description into that result again changes nothing, so a repeated beacon skips the merge.
    struct BeaconMemo
    {
        QJsonObject raw;
        QJsonObject normalized;
        QString usn;
        SightingDerived derived;
    };
    QHash<quint32, BeaconMemo> m_beaconMemo;
    struct SsdpMemo
    {
        QMap<QString, QString> headers;
        QString usn;
        QString location;
        QString server;
        quint64 serial = 0;
    };
    QHash<quint32, SsdpMemo> m_ssdpMemo;
    quint64 m_lastSerial = 0;
    // Per record, the last sightings merged in full from the record's own address (a beacon,
    // an SSDP answer and a notification take turns): the same datagram again, on the same
    // interface, into a record nobody changed since and with the PC's interfaces unchanged,
    // can only refresh the record's times.
    struct Fingerprint
    {
        quint64 serial = 0;
        quint32 sender = 0;
        int ifaceIndex = 0;
        quint64 revision = 0;
        quint64 interfaces = 0;
    };
    struct Fingerprints
    {
        Fingerprint slot[3];
        quint8 next = 0;
    };
    QHash<const SsdpDevice *, Fingerprints> m_fingerprints;
    QHash<const SsdpDevice *, QPair<QJsonObject, QJsonObject>> m_mergeMemo;
};

Q_DECLARE_METATYPE(SsdpDeviceList)
