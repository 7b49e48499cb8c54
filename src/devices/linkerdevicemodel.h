#pragma once

#include "deviceentry.h"
#include "devicerules.h"
#include "devicestore.h"
#include "icominterface.h"

#include <QAbstractListModel>
#include <QHash>
#include <QIcon>
#include <QJsonArray>
#include <QJsonObject>
#include <QPointer>
#include <QSet>
#include <QStringList>

class DeviceLinker;
class DeviceUpdateService;
class QTimer;
class SsdpDevice;
class SsdpDeviceProvider;

// The device list: one row per device ever seen in this context, live or not. Mirrors the
// discovery records, keeps a JSON copy of every device in the devices file, holds the operator's
// per-device settings, owns one DeviceLinker per selected row and reports the selection.
class LinkerDeviceModel : public QAbstractListModel
{
    Q_OBJECT
    Q_PROPERTY(bool uniqSelection READ uniqSelection WRITE setUniqSelection NOTIFY uniqSelectionChanged)
    Q_PROPERTY(bool autoDetect READ autoDetect WRITE setAutoDetect NOTIFY autoDetectChanged)
    Q_PROPERTY(int previousCount READ previousCount NOTIFY previousCountChanged)
    Q_PROPERTY(QString context READ context WRITE setContext NOTIFY contextChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Roles {
        UsnRole = Qt::UserRole + 1,
        NameRole,
        IpRole,
        SelectedRole,
        ConnectedRole,
        VideoInterfacesRole,
        JsonRole,
        ProductRole,
        ImageRole,
        ModelRole,
        ConInterfaceRole,
        UdpBindOkRole,
        UdpBindErrorRole,
        DeviceVersionRole,
        LatestVersionRole,
        UpdateStatusRole,
        UpdateDescriptionRole,
        OfficialVersionRole,
        // The link's figures (DeviceLinker::linkStatistics) while the row has a link object.
        LinkHealthRole,
    };
    Q_ENUM(Roles)

    // Why a selection the operator asked for was not made.
    enum SelectionRefusal {
        OwnAddress = 1, // the device's address is this PC's own address on the facing interface
        OtherSubnet,    // the device is on a subnet this PC has no address in
        PortNotBound,   // the link's UDP port could not be bound
    };
    Q_ENUM(SelectionRefusal)

    static constexpr int RefreshIntervalMs = 500;
    // Changes within this delay are written to the devices file together.
    static constexpr int SaveDelayMs = 300;

    explicit LinkerDeviceModel(QString context, QObject *parent = nullptr);
    // Uses the given discovery provider instead of the process-wide one.
    LinkerDeviceModel(QString context, SsdpDeviceProvider *provider, QObject *parent = nullptr);
    ~LinkerDeviceModel() override;

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;
    QHash<int, QByteArray> roleNames() const override;

    bool uniqSelection() const { return m_uniqSelection; }
    void setUniqSelection(bool value);
    bool autoDetect() const { return m_autoDetect; }
    void setAutoDetect(bool value);
    int previousCount() const { return m_previousCount; }
    QString context() const { return m_context; }
    void setContext(const QString &context);
    int count() const { return int(m_keys.size()); }

    void setUpdateService(DeviceUpdateService *service);
    QString storagePath() const;
    // The present selection: link objects of the selected rows and one description per row.
    void buildSelection(QList<IComInterface *> *interfaces, QJsonArray *infos) const;

    Q_INVOKABLE int indexOfUsn(const QString &usn) const;
    Q_INVOKABLE QString usnForRow(int row) const;
    Q_INVOKABLE bool isSelected(const QString &usn) const;
    Q_INVOKABLE void setSelected(const QString &usn, bool sel);
    Q_INVOKABLE bool deleteDevice(const QString &usn);
    Q_INVOKABLE QString addManualVideo(const QString &usn, const QString &type,
                                       const QString &addressOrUrl, const QString &name = QString());
    Q_INVOKABLE QString getSourceAddress(const QString &usn) const;
    Q_INVOKABLE IComInterface *interfaceForRow(int row) const;
    // Sightings of the device's key from another host, ignored while the device's own address
    // spoke (0 when the device is not live); address receives that host's address.
    quint64 otherHostSightings(const QString &usn, QString *address = nullptr) const;

Q_SIGNALS:
    void uniqSelectionChanged();
    void autoDetectChanged();
    void previousCountChanged();
    void contextChanged();
    void countChanged();
    void selectedInterfacesChanged(QList<IComInterface *> selectedIfaces, QJsonArray infos);
    // A selection was refused or dropped; detail is the device address, or the bind error.
    void selectionRefused(QString usn, LinkerDeviceModel::SelectionRefusal reason, QString detail);

public Q_SLOTS:
    void syncSelected();
    void onProviderChanged();
    void refreshConnectionTimerTick();

private Q_SLOTS:
    void onRecordDestroyed(QObject *record);
    void onAvailableBoardChanged();

private:
    // Who caused a write: only the operator's own changes may replace a devices file that
    // could not be read.
    enum class ChangeBy { Discovery, Operator };

    void load();
    void scheduleSave(ChangeBy cause);
    void onSaveTimer();
    void save();
    bool mayWriteStorage(bool mayReload);
    void rebuildRowIndex();
    bool setRowSelected(int row, bool sel);
    void attachLinker(int row);
    void dropLinker(DeviceEntry &entry);
    // Connections to the record's own signals, made once per record. They name the record
    // themselves: QObject::sender() walks every connection made to the model, thousands in a fleet.
    void watchRecord(SsdpDevice *record, const QString &key);
    void onRecordConnectedChanged(const SsdpDevice *record);
    void onRecordReconnection(const SsdpDevice *record);
    // The row of the record's key takes the record (inserted when new); false when nothing
    // changed since it last did.
    bool updateRowFrom(SsdpDevice *record);
    // A devices file that reads again at an operator's change: its devices join the list.
    void adoptStored(const DeviceStore::Content &content);
    int rowOfRecord(const QObject *record) const;
    int rowOfLinker(const QObject *link) const;
    void emitRow(int row, const QList<int> &roles);

    bool isConnected(const QString &key, const DeviceEntry &e) const;
    bool canSelect(const DeviceEntry &e) const;
    DeviceRules::SelectRefusal selectRefusal(const DeviceEntry &e) const;

    bool m_uniqSelection = true;
    bool m_autoDetect = true;
    QString m_context;
    QStringList m_keys;
    QHash<QString, DeviceEntry> m_entries;
    QHash<QString, int> m_rowOfKey;
    QHash<const QObject *, QString> m_keyOfRecord; // live records and the key of their row
    QSet<QString> m_deletedWhileBlocked; // rows the operator deleted while the file was unreadable
    // Where an operator's deletion took a device from, so that a device still announcing
    // itself comes back in its place instead of at the end of the list (which moved every card
    // under the pointer). Kept for RemovedPlaceMs.
    struct RemovedPlace
    {
        int row = 0;
        qint64 atMs = 0;
    };
    QHash<QString, RemovedPlace> m_removedPlaces;
    static constexpr qint64 RemovedPlaceMs = 60000;
    int m_previousCount = 0;
    QTimer *m_refreshTimer = nullptr;
    QTimer *m_saveTimer = nullptr;
    // The devices file exists but could not be read (or could not be moved aside when corrupt):
    // it is not written over until it reads again or the operator changes something.
    bool m_storageBlocked = false;
    QString m_blockedReason;
    bool m_operatorChanged = false; // the pending write holds an operator's change
    QPointer<DeviceUpdateService> m_updateService;
    QPointer<SsdpDeviceProvider> m_provider;
};
