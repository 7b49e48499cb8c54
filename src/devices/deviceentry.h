#pragma once

#include <QIcon>
#include <QJsonObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

class DeviceLinker;
class SsdpDevice;

// The state of one row of the device list: the live discovery record (null while the device
// is not listed), the properties last seen, the operator's settings ("kv") and the link object.
// Readers prefer the live record and fall back to the snapshot.
struct DeviceEntry
{
    QPointer<SsdpDevice> record;
    QJsonObject snapshot;
    QJsonObject kv;
    QStringList videoInterfaces;
    QIcon icon;
    QString product;
    bool udpBindOk = true;
    QString udpBindError;
    bool pendingSelection = false;
    QPointer<DeviceLinker> link; // owned by the model
    // The link object was created before the device published its link port: it is connected
    // as soon as discovery brings the port.
    bool linkAwaitingPort = false;
    // The record's revision when the row last took its properties.
    quint64 recordRevision = 0;
    // The connection string the link was last given: a device that comes back on another link
    // port (same address) is linked again.
    QString linkString;

    struct VersionChange
    {
        bool version = false;
        bool official = false;
    };

    // The record's properties as stored in the devices file (addresses and times as text).
    static QJsonObject snapshotOf(const SsdpDevice *d);
    // Refreshes kv "deviceVersion" and "officialVersion" from what the device publishes.
    static VersionChange refreshVersionKeys(QJsonObject &kv, const QJsonObject &deviceProp,
                                            const QString &server);
    // The picture of a product family reported by the link.
    static QString productImage(const QString &product);

    QString address() const;
    QJsonObject deviceProp() const;
    QJsonObject liveSnapshot() const;
    QJsonObject json() const; // the live snapshot with "kv" added
    QString name() const;
    QVariant image() const;       // icon, image path, device type picture, or invalid
    QVariant modelString() const; // "model-type", one of them, or invalid
    bool officialVersion() const;
    bool isSelected() const;
    QString udpLinkAddress() const;
    void rebuildVideos();
};
