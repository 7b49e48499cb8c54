/*
 * A flat list model of devices keyed by the USN-derived key. It merges live SSDP records from the
 * provider with the snapshots and operator settings stored in the devices file. Row order lives in
 * m_keys and row data in m_entries, and m_rowOfKey is an index that must be rebuilt whenever rows
 * shift; m_keyOfRecord maps watched records back to keys. Discovery flows through updateRowFrom,
 * operator edits through setData and setRowSelected, and both end in scheduleSave, whose
 * single-shot timer writes the file unless an unreadable file blocks storage. Selecting a row
 * creates a DeviceLinker, and syncSelected publishes the selected links through
 * selectedInterfacesChanged.
 */
#include "linkerdevicemodel.h"

#include "devicelinker.h"
#include "devicerules.h"
#include "devicestore.h"
#include "deviceupdateservice.h"
#include "ssdpdevice.h"
#include "ssdpdeviceprovider.h"
#include "videointerfaces.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLoggingCategory>
#include <QSize>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDeviceModel, "orlim.devices.model", QtInfoMsg)

LinkerDeviceModel::LinkerDeviceModel(QString context, QObject *parent)
    : LinkerDeviceModel(std::move(context), SsdpDeviceProvider::instance(), parent)
{
}

LinkerDeviceModel::LinkerDeviceModel(QString context, SsdpDeviceProvider *provider, QObject *parent)
    : QAbstractListModel(parent)
    , m_context(std::move(context))
    , m_provider(provider)
{
    // The save timer must exist before load(), which stops it. load() also runs before the
    // provider connection, so stored rows are in place before live records arrive.
    m_saveTimer = new QTimer(this);
    m_saveTimer->setSingleShot(true);
    m_saveTimer->setInterval(SaveDelayMs);
    connect(m_saveTimer, &QTimer::timeout, this, &LinkerDeviceModel::onSaveTimer);
    load();
    if (m_provider)
        connect(m_provider.data(), &SsdpDeviceProvider::availableBoardChanged, this,
                &LinkerDeviceModel::onAvailableBoardChanged);
    if (m_autoDetect) {
        // The first merge with the provider runs on the next event-loop turn, after the
        // constructor has returned and the owner has had a chance to connect to the model's
        // signals.
        QTimer::singleShot(0, this, [this]() {
            onProviderChanged();
            syncSelected();
        });
    }
    // Connection is computed in data() rather than signalled for stored rows (a snapshot counts as
    // connected for 2000 ms after its update), so views are told to re-read it on each tick.
    m_refreshTimer = new QTimer(this);
    m_refreshTimer->setInterval(RefreshIntervalMs);
    connect(m_refreshTimer, &QTimer::timeout, this, &LinkerDeviceModel::refreshConnectionTimerTick);
    m_refreshTimer->start();
}

LinkerDeviceModel::~LinkerDeviceModel()
{
    // An active timer means changes not yet written. save() still declines when storage is blocked
    // and writing is not allowed.
    if (m_saveTimer->isActive())
        save();
}

QString LinkerDeviceModel::storagePath() const
{
    return DeviceStore::pathFor(m_context);
}

// ---- Properties -----------------------------------------------------------------------------

void LinkerDeviceModel::setUniqSelection(bool value)
{
    if (m_uniqSelection == value)
        return;
    m_uniqSelection = value;
    emit uniqSelectionChanged();
}

void LinkerDeviceModel::setAutoDetect(bool value)
{
    if (m_autoDetect == value)
        return;
    m_autoDetect = value;
    // The provider's flag follows. Turning detection on merges the provider's current list at once
    // rather than waiting for its next signal.
    if (m_provider)
        m_provider->setAutoDetectDevice(value);
    emit autoDetectChanged();
    if (value)
        onProviderChanged();
}

void LinkerDeviceModel::setContext(const QString &context)
{
    if (m_context == context)
        return;
    if (m_saveTimer->isActive())
        save(); // pending changes belong to the previous context's file
    m_context = context;
    emit contextChanged();
    // load() resets the model from the new context's file and drops every link of the old one.
    // syncSelected then publishes the new context's selection, which may be empty.
    load();
    emit previousCountChanged();
    syncSelected();
}

void LinkerDeviceModel::setUpdateService(DeviceUpdateService *service)
{
    if (m_updateService == service)
        return;
    // This removes every connection from the old service to this model, including the three made
    // below.
    if (m_updateService)
        disconnect(m_updateService.data(), nullptr, this, nullptr);
    m_updateService = service;
    if (!service)
        return;
    // Update information is the same for every row, so each change re-emits the update roles over
    // the whole range. With no rows nothing is emitted, since index(-1) would be invalid.
    auto refresh = [this]() {
        if (!m_keys.isEmpty())
            emit dataChanged(index(0), index(int(m_keys.size()) - 1),
                             {UpdateStatusRole, LatestVersionRole, UpdateDescriptionRole});
    };
    connect(service, &DeviceUpdateService::updateInfoChanged, this, refresh);
    connect(service, &DeviceUpdateService::manifestChanged, this, refresh);
    connect(service, &DeviceUpdateService::stateChanged, this, refresh);
}

// ---- Storage --------------------------------------------------------------------------------

void LinkerDeviceModel::load()
{
    beginResetModel();
    // Links are dropped first so that no link of the previous file keeps signalling into rows that
    // are about to vanish.
    for (DeviceEntry &e : m_entries)
        dropLinker(e);
    m_keys.clear();
    m_entries.clear();
    // The records are watched again as the rows take them.
    for (auto it = m_keyOfRecord.cbegin(); it != m_keyOfRecord.cend(); ++it)
        disconnect(it.key(), nullptr, this, nullptr);
    m_keyOfRecord.clear();
    // The blocked state and the operator flag start fresh for each file read.
    m_deletedWhileBlocked.clear();
    m_saveTimer->stop();
    m_operatorChanged = false;
    m_storageBlocked = false;

    const QString path = storagePath();
    const DeviceStore::Content content = DeviceStore::load(path);
    // An unreadable file is left where it is, and storage is blocked so that the next save cannot
    // overwrite it until mayWriteStorage allows it.
    if (content.status == DeviceStore::Status::Unreadable) {
        qCWarning(lcDeviceModel).noquote()
            << "[LinkerDeviceModel] load:" << path << "cannot be read (" + content.error
                   + "); it is left untouched until it reads again or a device setting changes";
        m_storageBlocked = true;
        m_blockedReason = QStringLiteral("unreadable");
    } else if (content.status == DeviceStore::Status::Corrupt) {
        qCWarning(lcDeviceModel).noquote() << "[LinkerDeviceModel] load:" << path << "is corrupt (" + content.error
                                                  + "); starting empty";
        // A corrupt file is moved aside so the next save starts clean. When even that fails,
        // storage is blocked as well.
        if (DeviceStore::keepAside(path, QStringLiteral("corrupt")).isEmpty()) {
            m_storageBlocked = true;
            m_blockedReason = QStringLiteral("corrupt");
        }
    }
    // The row count of the last save is taken only from a file that held a JSON object.
    m_previousCount = content.valid ? content.lastCount : 0;
    const QDateTime now = QDateTime::currentDateTimeUtc();
    for (const DeviceStore::Device &d : content.devices) {
        // The first device with a key wins, so the list never holds the same key twice.
        if (m_entries.contains(d.key))
            continue;
        DeviceEntry e;
        e.snapshot = d.snapshot;
        e.kv = d.kv;
        const QJsonObject prop = e.snapshot.value(QLatin1String("deviceProp")).toObject();
        DeviceEntry::refreshVersionKeys(e.kv, prop, e.snapshot.value(QLatin1String("server")).toString());
        // A stored selection is cleared only when the stored facts refuse selection now. A row
        // whose updateDateTime is more than 2000 ms old counts as not connected and keeps its
        // selection.
        if (e.isSelected() && !DeviceRules::canSelectSnapshot(e.snapshot, now))
            e.kv.insert(QLatin1String("selected"), false);
        e.rebuildVideos();
        m_keys.append(d.key);
        m_entries.insert(d.key, e);
    }
    // The row index is rebuilt before endResetModel, so indexOfUsn is right by the time views and
    // listeners react.
    rebuildRowIndex();
    endResetModel();

    // Rows restored as selected get their link object back, so they connect again.
    for (int row = 0; row < m_keys.size(); ++row)
        if (m_entries.constFind(m_keys.at(row))->isSelected())
            attachLinker(row);

    emit previousCountChanged();
    emit countChanged();
}

void LinkerDeviceModel::scheduleSave(ChangeBy cause)
{
    // The operator flag stays set until a save succeeds. A running timer is not restarted, so a
    // burst of changes is written SaveDelayMs after its first change.
    if (cause == ChangeBy::Operator)
        m_operatorChanged = true;
    if (!m_saveTimer->isActive())
        m_saveTimer->start();
}

void LinkerDeviceModel::onSaveTimer()
{
    m_saveTimer->stop();
    // While blocked, the timer's write goes ahead only when mayWriteStorage, which may reload the
    // file, allows it.
    if (m_storageBlocked && !mayWriteStorage(true))
        return;
    save();
}

// The devices file could not be read at load. It may be written once the operator changed
// something (the old file is kept aside first), or once it is gone or reads again; a file that
// reads again is adopted (when mayReload) and the write follows from there.
bool LinkerDeviceModel::mayWriteStorage(bool mayReload)
{
    const QString path = storagePath();
    if (m_operatorChanged) {
        // Read again first: a file that reads now is adopted before anything is written, and
        // only one that still cannot be read is kept aside. Either way the write holds every
        // device loaded earlier as well as the live ones.
        const DeviceStore::Content content = DeviceStore::load(path);
        switch (content.status) {
        case DeviceStore::Status::Ok:
            qCInfo(lcDeviceModel).noquote() << "[LinkerDeviceModel]" << path << "reads again; its devices are kept";
            adoptStored(content);
            m_storageBlocked = false;
            return true;
        case DeviceStore::Status::Missing:
            m_storageBlocked = false;
            return true;
        case DeviceStore::Status::Corrupt:
        case DeviceStore::Status::Unreadable: {
            const QString reason = content.status == DeviceStore::Status::Corrupt ? QStringLiteral("corrupt")
                                                                                  : m_blockedReason;
            // A file that could not be moved aside but has meanwhile disappeared also allows the
            // write.
            if (!DeviceStore::keepAside(path, reason).isEmpty() || !QFileInfo(path).exists()) {
                m_storageBlocked = false;
                return true;
            }
            break;
        }
        }
        qCWarning(lcDeviceModel).noquote() << "[LinkerDeviceModel] save: devices file kept as it is, changes not written";
        return false;
    }
    // Without an operator change the file is written only when it is gone, or corrupt and set
    // aside. A readable file is reloaded instead and false is returned, since the model now
    // mirrors that file. An unreadable one keeps storage blocked.
    const DeviceStore::Content content = DeviceStore::load(path);
    switch (content.status) {
    case DeviceStore::Status::Missing:
        m_storageBlocked = false;
        return true;
    case DeviceStore::Status::Corrupt:
        if (DeviceStore::keepAside(path, QStringLiteral("corrupt")).isEmpty())
            return false;
        m_storageBlocked = false;
        return true;
    case DeviceStore::Status::Ok:
        if (mayReload) {
            qCInfo(lcDeviceModel).noquote() << "[LinkerDeviceModel]" << path << "reads again; its devices are restored";
            // load() clears every row and unblocks storage. The live rows are then rebuilt from
            // the provider on top of the stored ones, and the selection is published again.
            load();
            onProviderChanged(); // the live devices shown meanwhile come back on top of it
            syncSelected();
        }
        return false;
    case DeviceStore::Status::Unreadable:
        break;
    }
    return false;
}

void LinkerDeviceModel::adoptStored(const DeviceStore::Content &content)
{
    for (const DeviceStore::Device &d : content.devices) {
        // Rows the operator deleted while storage was blocked are not brought back by the file.
        if (m_deletedWhileBlocked.contains(d.key))
            continue;
        const int row = indexOfUsn(d.key);
        if (row >= 0) {
            // The row shown meanwhile keeps what it knows now (the operator's latest settings,
            // the live properties and its selection); the file adds what only it held.
            DeviceEntry &e = m_entries[d.key];
            QJsonObject kv = d.kv;
            // The file's kv is the base and every key the live row holds overwrites it, so a
            // setting held only in the file survives. The selection is forced to the live row's.
            for (auto it = e.kv.constBegin(); it != e.kv.constEnd(); ++it)
                kv.insert(it.key(), it.value());
            kv.insert(QLatin1String("selected"), e.isSelected());
            e.kv = kv;
            e.rebuildVideos();
            emitRow(row, {NameRole, VideoInterfacesRole, JsonRole, ProductRole, ImageRole, Qt::DisplayRole,
                          Qt::DecorationRole, DeviceVersionRole, OfficialVersionRole});
            continue;
        }
        // A stored device comes back as it was stored, but unselected: the selection is the
        // one the operator made meanwhile.
        DeviceEntry e;
        e.snapshot = d.snapshot;
        e.kv = d.kv;
        e.kv.insert(QLatin1String("selected"), false);
        DeviceEntry::refreshVersionKeys(e.kv, e.snapshot.value(QLatin1String("deviceProp")).toObject(),
                                        e.snapshot.value(QLatin1String("server")).toString());
        e.rebuildVideos();
        // New rows are appended, which shifts no other row, so only the new key is added to the
        // index.
        const int at = int(m_keys.size());
        beginInsertRows(QModelIndex(), at, at);
        m_keys.append(d.key);
        m_rowOfKey.insert(d.key, at);
        m_entries.insert(d.key, e);
        endInsertRows();
    }
    // The deletions have been honoured by the adoption above, and the file now mirrors the model.
    m_deletedWhileBlocked.clear();
    emit countChanged();
}

void LinkerDeviceModel::save()
{
    m_saveTimer->stop();
    // mayReload is false here: a file that reads again is not reloaded during a save (from the
    // destructor or setContext, for example), and nothing is written.
    if (m_storageBlocked && !mayWriteStorage(false))
        return;
    DeviceStore::Content content;
    content.valid = true;
    content.lastCount = int(m_keys.size());
    content.devices.reserve(m_keys.size());
    for (const QString &key : std::as_const(m_keys)) {
        DeviceEntry &e = m_entries[key];
        // A live record refreshes the stored snapshot, so a device that later leaves still shows
        // its last seen state.
        if (e.record)
            e.snapshot = DeviceEntry::snapshotOf(e.record); // what the row shows once the device leaves
        content.devices.append({key, e.snapshot, e.kv});
    }
    if (DeviceStore::save(storagePath(), DeviceStore::serialize(content)))
        m_operatorChanged = false;
}

// ---- Reading rows ---------------------------------------------------------------------------

int LinkerDeviceModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat: any valid parent has no children.
    return parent.isValid() ? 0 : int(m_keys.size());
}

QHash<int, QByteArray> LinkerDeviceModel::roleNames() const
{
    // These names are how QML and the card delegate find the roles; renaming one breaks every
    // reader that looks it up by name.
    return {
        {UsnRole, "usn"},
        {NameRole, "name"},
        {IpRole, "ip"},
        {SelectedRole, "selected"},
        {ConnectedRole, "isConnected"},
        {VideoInterfacesRole, "videoInterfaces"},
        {JsonRole, "json"},
        {ProductRole, "product"},
        {ImageRole, "image"},
        {ModelRole, "modelString"},
        {ConInterfaceRole, "ConInterface"},
        {UdpBindOkRole, "udpBindOk"},
        {UdpBindErrorRole, "udpBindError"},
        {DeviceVersionRole, "deviceVersion"},
        {LatestVersionRole, "latestVersion"},
        {UpdateStatusRole, "updateStatus"},
        {UpdateDescriptionRole, "updateDescription"},
        {OfficialVersionRole, "officialVersion"},
        {LinkHealthRole, "linkHealth"},
    };
}

bool LinkerDeviceModel::isConnected(const QString &key, const DeviceEntry &e) const
{
    // Without a provider no row is connected. A live record is asked about directly; a stored row
    // is matched by key and its stored source address.
    if (!m_provider)
        return false;
    if (e.record)
        return m_provider->isDeviceConnected(e.record);
    return m_provider->isConnectedKey(key, e.snapshot.value(QLatin1String("srcAddress")).toString());
}

bool LinkerDeviceModel::canSelect(const DeviceEntry &e) const
{
    return selectRefusal(e) == DeviceRules::SelectRefusal::None;
}

DeviceRules::SelectRefusal LinkerDeviceModel::selectRefusal(const DeviceEntry &e) const
{
    // A live record gives its current facts. A stored row is judged from its snapshot against the
    // current time, so it counts as connected only within 2000 ms of its stored update.
    if (e.record) {
        const bool connected = m_provider && m_provider->isDeviceConnected(e.record);
        return DeviceRules::selectRefusal(connected, e.record->hostSameSubnet(), e.record->interfaceAddress(),
                                          e.record->srcAddress());
    }
    return DeviceRules::selectRefusalSnapshot(e.snapshot, QDateTime::currentDateTimeUtc());
}

QVariant LinkerDeviceModel::data(const QModelIndex &index, int role) const
{
    // Only column 0 holds data; any other column gives an invalid value.
    if (!index.isValid() || index.row() < 0 || index.row() >= m_keys.size() || index.column() != 0)
        return {};
    const QString &key = m_keys.at(index.row());
    const auto found = m_entries.constFind(key);
    if (found == m_entries.constEnd())
        return {};
    const DeviceEntry &e = *found;

    switch (role) {
    case Qt::DisplayRole:
    case NameRole:
        return e.name();
    case Qt::DecorationRole: {
        const QVariant image = e.image();
        // A QIcon is passed on as it is, and a string is used as an icon path. Any other image
        // value gives no decoration.
        if (image.typeId() == QMetaType::QIcon)
            return image;
        if (image.typeId() == QMetaType::QString)
            return QIcon(image.toString());
        return {};
    }
    case Qt::SizeHintRole:
        // Every row asks for a fixed 336 by 112 size, whatever its content.
        return QSize(336, 112);
    case UsnRole:
        return key;
    case IpRole:
        return e.address();
    case SelectedRole:
        return e.isSelected();
    case ConnectedRole:
        return isConnected(key, e);
    case VideoInterfacesRole:
        return e.videoInterfaces;
    case JsonRole:
        // JsonRole carries compact UTF-8 bytes (a QByteArray), not a QJsonObject.
        return QJsonDocument(e.json()).toJson(QJsonDocument::Compact);
    case ProductRole:
        // The product reported by the link wins; the product stored in kv is the fallback.
        return e.product.isEmpty() ? e.kv.value(QLatin1String("product")).toString() : e.product;
    case ImageRole:
        return e.image();
    case ModelRole:
        return e.modelString();
    case ConInterfaceRole:
        // With no link object the value is invalid, which a reader can tell apart from any status
        // number.
        return e.link ? QVariant(int(e.link->status())) : QVariant();
    case UdpBindOkRole:
        return e.udpBindOk;
    case UdpBindErrorRole:
        return e.udpBindError;
    case DeviceVersionRole:
        return e.kv.value(QLatin1String("deviceVersion")).toString();
    case LatestVersionRole:
        return m_updateService ? m_updateService->latestVersion() : QString();
    case UpdateStatusRole:
        // Only connected rows get an update status; every other row reads 0.
        if (m_updateService && isConnected(key, e))
            return m_updateService->updateStatusFor(e.kv.value(QLatin1String("deviceVersion")).toString());
        return 0;
    case UpdateDescriptionRole:
        return m_updateService ? m_updateService->localizedDescription() : QString();
    case OfficialVersionRole:
        return e.officialVersion();
    case LinkHealthRole:
        return e.link ? QVariant(e.link->linkStatistics()) : QVariant();
    default:
        return {};
    }
}

void LinkerDeviceModel::rebuildRowIndex()
{
    m_rowOfKey.clear();
    m_rowOfKey.reserve(m_keys.size());
    // Each row's key maps to its position; this must run after any insertion or removal that
    // shifts later rows.
    for (int row = 0; row < m_keys.size(); ++row)
        m_rowOfKey.insert(m_keys.at(row), row);
}

int LinkerDeviceModel::indexOfUsn(const QString &usn) const
{
    // The argument is looked up as given, without keyOf, so callers pass a row key rather than a
    // raw USN. Unknown keys give -1.
    return m_rowOfKey.value(usn, -1);
}

QString LinkerDeviceModel::usnForRow(int row) const
{
    return row >= 0 && row < m_keys.size() ? m_keys.at(row) : QString();
}

bool LinkerDeviceModel::isSelected(const QString &usn) const
{
    const auto it = m_entries.constFind(usn);
    return it != m_entries.constEnd() && it->isSelected();
}

QString LinkerDeviceModel::getSourceAddress(const QString &usn) const
{
    const auto it = m_entries.constFind(usn);
    return it == m_entries.constEnd() ? QString() : it->snapshot.value(QLatin1String("srcAddress")).toString();
}

quint64 LinkerDeviceModel::otherHostSightings(const QString &usn, QString *address) const
{
    const auto it = m_entries.constFind(usn);
    // Sightings come only from a live record; for a stored row the address is left untouched and 0
    // is returned.
    if (it == m_entries.constEnd() || !it->record)
        return 0;
    if (address)
        *address = it->record->otherHostAddress().toString();
    return it->record->otherHostSightings();
}

IComInterface *LinkerDeviceModel::interfaceForRow(int row) const
{
    if (row < 0 || row >= m_keys.size())
        return nullptr;
    // value() returns a copy of the entry; the pointer is null when the row has no link.
    return m_entries.value(m_keys.at(row)).link.data();
}

void LinkerDeviceModel::emitRow(int row, const QList<int> &roles)
{
    if (row >= 0 && row < m_keys.size())
        emit dataChanged(index(row), index(row), roles);
}

int LinkerDeviceModel::rowOfRecord(const QObject *record) const
{
    const auto key = m_keyOfRecord.constFind(record);
    if (key == m_keyOfRecord.constEnd())
        return -1;
    const auto entry = m_entries.constFind(*key);
    // The entry must still hold this very record. A record replaced by a newer one for the same
    // key gives -1, so its late signals touch no row.
    return entry != m_entries.constEnd() && entry->record == record ? indexOfUsn(*key) : -1;
}

int LinkerDeviceModel::rowOfLinker(const QObject *link) const
{
    // Links are not indexed, so finding one is a linear scan over the rows.
    for (int row = 0; row < m_keys.size(); ++row) {
        const auto it = m_entries.constFind(m_keys.at(row));
        if (it != m_entries.constEnd() && it->link == link)
            return row;
    }
    return -1;
}

// ---- Discovery ------------------------------------------------------------------------------

void LinkerDeviceModel::watchRecord(SsdpDevice *record, const QString &key)
{
    // Connections are made once per record object; a record seen again under another key only
    // updates the map. destroyed removes the entry, after which rowOfRecord gives -1 for it.
    if (!m_keyOfRecord.contains(record)) {
        connect(record, &SsdpDevice::connectedChanged, this, [this, record]() { onRecordConnectedChanged(record); });
        connect(record, &SsdpDevice::reconnection, this, [this, record]() { onRecordReconnection(record); });
        connect(record, &QObject::destroyed, this, &LinkerDeviceModel::onRecordDestroyed);
    }
    m_keyOfRecord.insert(record, key);
}

void LinkerDeviceModel::onRecordDestroyed(QObject *record)
{
    m_keyOfRecord.remove(record);
}

void LinkerDeviceModel::onRecordConnectedChanged(const SsdpDevice *record)
{
    emitRow(rowOfRecord(record), {ConInterfaceRole});
}

void LinkerDeviceModel::onRecordReconnection(const SsdpDevice *record)
{
    const int row = rowOfRecord(record);
    // A selected row whose device reconnected publishes the selection again.
    if (row >= 0 && m_entries.constFind(m_keys.at(row))->isSelected())
        syncSelected();
}

void LinkerDeviceModel::onAvailableBoardChanged()
{
    if (!m_provider)
        return;
    // One record came or changed: that row's work alone, whatever the number of rows.
    if (SsdpDevice *record = m_provider->changedRecord()) {
        if (updateRowFrom(record))
            scheduleSave(ChangeBy::Discovery);
        return;
    }
    onProviderChanged();
}

void LinkerDeviceModel::onProviderChanged()
{
    if (!m_provider)
        return;
    bool changed = false;
    const SsdpDeviceList records = m_provider->availableBoard();
    for (const QPointer<SsdpDevice> &ptr : records) {
        if (SsdpDevice *rec = ptr.data())
            changed = updateRowFrom(rec) || changed;
    }
    if (changed)
        scheduleSave(ChangeBy::Discovery);
}

bool LinkerDeviceModel::updateRowFrom(SsdpDevice *rec)
{
    // Rows are found by key only: a new device given an old device's address is another row
    // (it must not inherit the old one's name, cameras or selection).
    const QString key = DeviceRules::keyOf(rec->usn());
    // Records whose USN gives an empty key are ignored.
    if (key.isEmpty())
        return false;
    const QString address = rec->srcAddress().toString();
    const int row = indexOfUsn(key);
    if (row < 0) {
        DeviceEntry e;
        e.record = rec;
        e.recordRevision = rec->revision();
        e.snapshot = DeviceEntry::snapshotOf(rec);
        DeviceEntry::refreshVersionKeys(e.kv, rec->deviceProp(), rec->server());
        e.rebuildVideos();
        // A device the operator deleted a moment ago comes back in its former place, so the
        // cards under the pointer do not move.
        int at = int(m_keys.size());
        const RemovedPlace place = m_removedPlaces.take(key);
        // take() removes the remembered place whatever happens next. The row is clamped: a device
        // removed from row 5 that returns when only 3 rows remain goes in at row 3, the end.
        if (place.atMs > 0 && QDateTime::currentMSecsSinceEpoch() - place.atMs < RemovedPlaceMs)
            at = qBound(0, place.row, int(m_keys.size()));
        beginInsertRows(QModelIndex(), at, at);
        m_keys.insert(at, key);
        m_entries.insert(key, e);
        // Appending shifts no row, so only the new key is indexed. An insertion in the middle
        // moves every later row, and the whole index is rebuilt.
        if (at == int(m_keys.size()) - 1)
            m_rowOfKey.insert(key, at);
        else
            rebuildRowIndex();
        endInsertRows();
        emit countChanged();
        watchRecord(rec, key);
        return true;
    }

    DeviceEntry &e = m_entries[key];
    // Same record, same revision: nothing changed, so there is no signal and no save.
    if (e.record == rec && e.recordRevision == rec->revision())
        return false;
    // The record may have changed in place: compare with the address last stored.
    const QString oldAddress = e.snapshot.value(QLatin1String("srcAddress")).toString();
    if (e.record != rec)
        watchRecord(rec, key);
    e.record = rec;
    e.recordRevision = rec->revision();
    e.snapshot = DeviceEntry::snapshotOf(rec);
    e.rebuildVideos();
    const DeviceEntry::VersionChange change = DeviceEntry::refreshVersionKeys(e.kv, rec->deviceProp(), rec->server());

    QList<int> roles{NameRole, IpRole, ConnectedRole, VideoInterfacesRole, JsonRole,
                     ImageRole, ModelRole, Qt::DisplayRole, Qt::DecorationRole};
    bool relinked = false;
    // A device that comes back on another link port (same address) is linked again too.
    const bool linkPortMoved = e.link && !e.linkString.isEmpty() && e.udpLinkAddress() != e.linkString;
    // A link whose address or port moved is dropped. A selected row is linked again to the new
    // address, and the selection is published once the rows are updated.
    if ((oldAddress != address || linkPortMoved) && e.link) {
        dropLinker(e);
        if (e.isSelected()) {
            attachLinker(row);
            relinked = true;
        }
        roles << SelectedRole << ConInterfaceRole;
    } else if (e.link && e.linkAwaitingPort && e.isSelected() && !e.udpLinkAddress().isEmpty()) {
        // Selected while only the SSDP answer was known; the beacon now gives the port.
        attachLinker(row);
    }
    // The version roles are emitted only when refreshVersionKeys reports a change, which avoids
    // needless update-status work in views.
    if (change.version)
        roles << DeviceVersionRole << UpdateStatusRole;
    if (change.official)
        roles << OfficialVersionRole;
    emitRow(row, roles);
    // The host still holds the old link object until it hears of the new one.
    if (relinked)
        syncSelected();
    return true;
}

void LinkerDeviceModel::refreshConnectionTimerTick()
{
    // The refresh covers every row, since connection and update status are computed at read time.
    if (!m_keys.isEmpty())
        emit dataChanged(index(0), index(int(m_keys.size()) - 1), {ConnectedRole, UpdateStatusRole});
}

// ---- Editing and selection ------------------------------------------------------------------

bool LinkerDeviceModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    // The column is not checked here, unlike in data().
    if (!index.isValid() || index.row() < 0 || index.row() >= m_keys.size())
        return false;
    const int row = index.row();
    DeviceEntry &e = m_entries[m_keys.at(row)];

    switch (role) {
    case NameRole: {
        const QString name = value.toString();
        // An empty name is stored like any other. The row is signalled and a save scheduled even
        // when the name is unchanged.
        if (e.kv.value(QLatin1String("nameOverride")).toString() != name)
            e.kv.insert(QLatin1String("nameOverride"), name);
        emitRow(row, {NameRole, JsonRole, Qt::DisplayRole});
        scheduleSave(ChangeBy::Operator);
        return true;
    }
    case ImageRole: {
        const int type = value.typeId();
        // An in-memory image replaces any stored path. Only the path lives in kv, so an image set
        // as QIcon, QPixmap or QImage is not part of what save writes.
        if (type == QMetaType::QIcon || type == QMetaType::QPixmap || type == QMetaType::QImage) {
            e.icon = type == QMetaType::QIcon ? qvariant_cast<QIcon>(value)
                                              : QIcon(type == QMetaType::QPixmap
                                                          ? qvariant_cast<QPixmap>(value)
                                                          : QPixmap::fromImage(qvariant_cast<QImage>(value)));
            e.kv.remove(QLatin1String("imagePath"));
        } else if (type == QMetaType::QString) {
            e.kv.insert(QLatin1String("imagePath"), value.toString());
            e.icon = QIcon();
        } else {
            // Any other type is refused and nothing changes.
            return false;
        }
        emitRow(row, {ImageRole, Qt::DecorationRole, JsonRole});
        scheduleSave(ChangeBy::Operator);
        return true;
    }
    case ProductRole:
        e.kv.insert(QLatin1String("product"), value.toString());
        emitRow(row, {ProductRole, JsonRole});
        scheduleSave(ChangeBy::Operator);
        return true;
    case SelectedRole:
        return setRowSelected(row, value.toBool());
    default:
        return false;
    }
}

void LinkerDeviceModel::setSelected(const QString &usn, bool sel)
{
    const int row = indexOfUsn(usn);
    if (row >= 0)
        setRowSelected(row, sel);
}

bool LinkerDeviceModel::setRowSelected(int row, bool sel)
{
    // The row must be valid; m_keys.at is not guarded here.
    const QString key = m_keys.at(row);
    {
        DeviceEntry &e = m_entries[key];
        if (sel) {
            const DeviceRules::SelectRefusal refusal = selectRefusal(e);
            // A refused selection is reported with its reason and the device address, and nothing
            // changes.
            if (refusal != DeviceRules::SelectRefusal::None) {
                emit selectionRefused(key, refusal == DeviceRules::SelectRefusal::OwnAddress ? OwnAddress : OtherSubnet,
                                      e.address());
                return false;
            }
        }
        // When the UDP bind has failed, the row is marked pending and a link is attached to retry
        // the bind. The udpBindStateChanged handler selects the row again on the next turn once a
        // bind succeeds.
        if (sel && !e.udpBindOk) {
            // Retried when a bind succeeds.
            e.pendingSelection = true;
            attachLinker(row);
            return false;
        }
    }

    // With unique selection, every other selected row is unselected and its link dropped before
    // this row is linked.
    if (m_uniqSelection && sel) {
        for (int r = 0; r < m_keys.size(); ++r) {
            if (r == row)
                continue;
            DeviceEntry &other = m_entries[m_keys.at(r)];
            if (!other.isSelected())
                continue;
            other.kv.insert(QLatin1String("selected"), false);
            other.pendingSelection = false;
            dropLinker(other);
            emitRow(r, {SelectedRole, ConInterfaceRole, UdpBindOkRole, UdpBindErrorRole, JsonRole});
        }
    }

    DeviceEntry &e = m_entries[key];
    const bool current = e.isSelected();
    if (current != sel) {
        e.kv.insert(QLatin1String("selected"), sel);
        if (sel)
            attachLinker(row);
        else
            dropLinker(e);
    } else if (sel && (!e.link || e.link->status() == IComInterface::noCom) && canSelect(e)) {
        attachLinker(row);
    }
    // The row is signalled, saved and published even when nothing changed, and true is returned.
    emitRow(row, {SelectedRole, ConInterfaceRole, UdpBindOkRole, UdpBindErrorRole, JsonRole});
    scheduleSave(ChangeBy::Operator);
    syncSelected();
    return true;
}

void LinkerDeviceModel::dropLinker(DeviceEntry &entry)
{
    if (!entry.link)
        return;
    DeviceLinker *link = entry.link;
    entry.link = nullptr; // its late signals no longer find a row
    link->comDisconnect();
    // deleteLater lets a link that is inside one of its own signals finish before it goes.
    link->deleteLater();
}

void LinkerDeviceModel::attachLinker(int row)
{
    DeviceEntry &e = m_entries[m_keys.at(row)];
    // Each handler finds its row by the link pointer, so once dropLinker has cleared entry.link, a
    // dropped link's late signals are ignored.
    if (!e.link) {
        auto *link = new DeviceLinker(this);
        e.link = link;
        connect(link, &IComInterface::statusChanged, this, [this, link](IComInterface::ComStatus status) {
            const int r = rowOfLinker(link);
            if (r < 0)
                return;
            emitRow(r, {ConInterfaceRole});
            const DeviceEntry &entry = m_entries[m_keys.at(r)];
            if (status == IComInterface::noCom && entry.isSelected()
                && canSelect(entry)) {
                // Reconnect on the next turn, never from inside the link's own signal.
                QTimer::singleShot(0, this, [this, link]() {
                    const int again = rowOfLinker(link);
                    // Both the row and the status are checked again, since the link may have been
                    // dropped or reconnected since the signal.
                    if (again >= 0 && link->status() == IComInterface::noCom)
                        attachLinker(again);
                    syncSelected();
                });
                return;
            }
            syncSelected();
        });
        connect(link, &DeviceLinker::deviceProductChanged, this, [this, link]() {
            const int r = rowOfLinker(link);
            if (r < 0)
                return;
            DeviceEntry &entry = m_entries[m_keys.at(r)];
            entry.product = link->deviceProduct();
            // A product reported by the device replaces the row's icon with the product's image,
            // including one the operator set.
            entry.icon = QIcon(DeviceEntry::productImage(entry.product));
            emitRow(r, {ProductRole, ImageRole, Qt::DecorationRole});
            scheduleSave(ChangeBy::Discovery);
        });
        connect(link, &DeviceLinker::linkStatisticsChanged, this, [this, link]() {
            const int r = rowOfLinker(link);
            if (r >= 0)
                emitRow(r, {LinkHealthRole});
        });
        connect(link, &DeviceLinker::userDeclinedPortRelease, this, [this, link]() {
            const int r = rowOfLinker(link);
            // When the operator declines to free the port, the row is unselected through the
            // normal path, with its save and publication.
            if (r >= 0)
                setRowSelected(r, false);
        });
        connect(link, &DeviceLinker::udpBindStateChanged, this, [this, link](bool ok, const QString &reason) {
            const int r = rowOfLinker(link);
            if (r < 0)
                return;
            const QString key = m_keys.at(r);
            DeviceEntry &entry = m_entries[key];
            // These are read before the reset below, because the outcome depends on them.
            const bool wasPending = entry.pendingSelection;
            const bool selectedBefore = entry.isSelected();
            entry.udpBindOk = ok;
            entry.udpBindError = reason;
            entry.pendingSelection = false;
            emitRow(r, {UdpBindOkRole, UdpBindErrorRole, JsonRole});
            if (ok && wasPending) {
                // A bind that succeeds for a pending row selects it again on the next turn;
                // setRowSelected then sees udpBindOk set.
                QTimer::singleShot(0, this, [this, key]() { setSelected(key, true); });
            } else if (!ok && entry.isSelected()) {
                qCWarning(lcDeviceModel).noquote() << "[LinkerDeviceModel] UDP bind failed for" << key << reason;
                entry.kv.insert(QLatin1String("selected"), false);
                emitRow(r, {SelectedRole, JsonRole});
                scheduleSave(ChangeBy::Discovery);
                syncSelected();
            }
            // A selection the operator asked for did not happen (or was dropped): say why.
            // After the operator declined to free the port the row is neither selected nor
            // pending, and nothing more is said.
            if (!ok && (wasPending || selectedBefore))
                emit selectionRefused(key, PortNotBound, reason);
        });
    }
    const QString address = e.udpLinkAddress();
    // Without a published port the link exists but is not connected. updateRowFrom connects it
    // once a port appears, and linkString lets it detect a port that moves.
    e.linkAwaitingPort = address.isEmpty();
    e.linkString = address;
    if (!address.isEmpty())
        e.link->comConnect(address);
    else
        qCInfo(lcDeviceModel).noquote() << "[LinkerDeviceModel] no link port published by" << m_keys.at(row);
}

void LinkerDeviceModel::buildSelection(QList<IComInterface *> *interfaces, QJsonArray *infos) const
{
    for (const QString &key : m_keys) {
        const DeviceEntry &e = *m_entries.constFind(key);
        // Only rows that are both selected and linked are published; a pending row without a link
        // is left out.
        if (!e.isSelected() || !e.link)
            continue;
        interfaces->append(e.link.data());
        QJsonObject info = e.liveSnapshot();
        // Of the operator's settings, only the manual cameras go with the description, under "kv".
        const QJsonArray manual = e.kv.value(QLatin1String("manualVideo")).toArray();
        if (!manual.isEmpty())
            info.insert(QLatin1String("kv"), QJsonObject{{QLatin1String("manualVideo"), manual}});
        infos->append(info);
    }
}

void LinkerDeviceModel::syncSelected()
{
    QList<IComInterface *> list;
    QJsonArray infos;
    buildSelection(&list, &infos);
    emit selectedInterfacesChanged(list, infos);
}

// ---- Deleting and cameras -------------------------------------------------------------------

bool LinkerDeviceModel::deleteDevice(const QString &usn)
{
    const int row = indexOfUsn(usn);
    if (row < 0)
        return false;
    DeviceEntry &e = m_entries[usn];
    const bool wasSelected = e.isSelected();
    if (wasSelected) {
        // Let the host release the link objects before they go.
        QList<IComInterface *> list;
        QJsonArray infos;
        buildSelection(&list, &infos);
        // The current links go out with empty descriptions, and then an empty list follows.
        emit selectedInterfacesChanged(list, QJsonArray());
        emit selectedInterfacesChanged({}, QJsonArray());
    }
    if (m_provider)
        m_provider->removeDeviceByKey(usn, e.address(), false);

    const int at = indexOfUsn(usn); // the provider's signal may have re-keyed rows
    if (at < 0)
        return false;
    if (m_storageBlocked)
        m_deletedWhileBlocked.insert(usn); // not brought back from the file if it reads again
    // The place is remembered so that a device returning within RemovedPlaceMs takes the same row.
    m_removedPlaces.insert(usn, {at, QDateTime::currentMSecsSinceEpoch()});
    beginRemoveRows(QModelIndex(), at, at);
    // The entry leaves the model before its link is dropped, so the link's late signals find no
    // row.
    DeviceEntry removed = m_entries.take(usn);
    m_keys.removeAt(at);
    rebuildRowIndex();
    endRemoveRows();
    dropLinker(removed);
    emit countChanged();
    scheduleSave(ChangeBy::Operator);
    if (wasSelected)
        syncSelected(); // other rows may still be selected when selection is not unique
    return true;
}

QString LinkerDeviceModel::addManualVideo(const QString &usn, const QString &type,
                                          const QString &addressOrUrl, const QString &name)
{
    // An empty return means success; any other value is a translated message for the operator.
    const QString key = DeviceRules::keyOf(usn);
    if (key.isEmpty())
        return tr("Invalid device identifier.");
    const int row = indexOfUsn(key);
    if (row < 0)
        return tr("Device not found.");

    QString cameraType = VideoInterfaces::normalizeCameraType(type);
    if (cameraType.isEmpty()) {
        const QUrl asUrl(addressOrUrl.trimmed());
        if (asUrl.isValid() && !asUrl.scheme().isEmpty())
            cameraType = VideoInterfaces::normalizeCameraType(asUrl.scheme());
    }
    if (cameraType.isEmpty())
        return tr("Camera type is required.");
    if (!VideoInterfaces::isSupportedCameraType(cameraType))
        return tr("Unsupported camera type: %1").arg(cameraType);

    const QString url = VideoInterfaces::buildCameraUrl(cameraType, addressOrUrl);
    if (url.isEmpty())
        return tr("Invalid camera URL.");

    DeviceEntry &e = m_entries[key];
    QJsonArray cameras = e.kv.value(QLatin1String("manualVideo")).toArray();
    // The name is made unique before the duplicate test, which compares type and URL only.
    const QString cameraName = VideoInterfaces::uniqueCameraName(name, cameraType, cameras);
    if (VideoInterfaces::containsCamera(cameras, cameraType, url))
        return tr("This camera is already configured.");

    cameras.append(QJsonObject{{QLatin1String("type"), cameraType},
                               {QLatin1String("url"), url},
                               {QLatin1String("name"), cameraName}});
    e.kv.insert(QLatin1String("manualVideo"), cameras);
    e.rebuildVideos();
    emitRow(row, {VideoInterfacesRole, JsonRole});
    // The cameras are republished only for a selected row, since only selected rows carry their
    // manual cameras in syncSelected.
    if (e.isSelected())
        syncSelected();
    scheduleSave(ChangeBy::Operator);
    return QString();
}
