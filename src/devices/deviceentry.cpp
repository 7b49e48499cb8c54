/*
 * Answers a device entry's questions from the live discovery record when one is attached,
 * otherwise from the JSON snapshot snapshotOf wrote, whose keys the readers here reuse; user
 * settings in kv take precedence where present. refreshVersionKeys copies version facts from
 * device properties into kv, and rebuildVideos recomputes the stored video interfaces.
 */
#include "deviceentry.h"

#include "devicerules.h"
#include "ssdpdevice.h"
#include "videointerfaces.h"

// Keys match the ones address(), name(), deviceProp(), image() and modelString() read back, so a
// stored snapshot answers like the live record.
QJsonObject DeviceEntry::snapshotOf(const SsdpDevice *d)
{
    QJsonObject o;
    o.insert(QLatin1String("srcAddress"), d->srcAddress().toString());
    o.insert(QLatin1String("location"), d->location());
    o.insert(QLatin1String("server"), d->server());
    o.insert(QLatin1String("updateDateTime"), d->updateDateTime().toString(Qt::ISODateWithMs));
    o.insert(QLatin1String("boardModel"), d->boardModel());
    o.insert(QLatin1String("modelType"), d->modelType());
    o.insert(QLatin1String("name"), d->name());
    o.insert(QLatin1String("deviceProp"), d->deviceProp());
    o.insert(QLatin1String("interfaceName"), d->interfaceName());
    o.insert(QLatin1String("interfaceIndex"), d->interfaceIndex());
    o.insert(QLatin1String("interfaceAddress"), d->interfaceAddress().toString());
    o.insert(QLatin1String("hostSameSubnet"), d->hostSameSubnet());
    return o;
}

// Each key is written only when the new value is known and differs, and the returned flags say
// which changed, so an unchanged device reports no change.
DeviceEntry::VersionChange DeviceEntry::refreshVersionKeys(QJsonObject &kv, const QJsonObject &deviceProp, const QString &server)
{
    VersionChange change;
    const QString version = DeviceRules::deviceVersionFrom(deviceProp, server);
    if (!version.isEmpty() && kv.value(QLatin1String("deviceVersion")).toString() != version) {
        kv.insert(QLatin1String("deviceVersion"), version);
        change.version = true;
    }
    const QJsonValue attr = DeviceRules::officialVersionAttribute(deviceProp);
    bool ok = false;
    const bool official = DeviceRules::readBool(attr, &ok);
    // The attribute must be present and read as a bool; a stored value of another JSON type counts
    // as different and is replaced.
    if (!attr.isUndefined() && ok && kv.value(QLatin1String("officialVersion")) != QJsonValue(official)) {
        kv.insert(QLatin1String("officialVersion"), official);
        change.official = true;
    }
    return change;
}

QString DeviceEntry::productImage(const QString &product)
{
    if (product == QLatin1String("Zephra"))
        return QStringLiteral(":/new_icons/Ressources/new_icons/zephra.png");
    if (product == QLatin1String("Quarlo"))
        return QStringLiteral(":/new_icons/Ressources/new_icons/quarlo.png");
    // Unknown products get the generic device image.
    return QStringLiteral(":/new_icons/Ressources/new_icons/device.png");
}

QJsonObject DeviceEntry::liveSnapshot() const
{
    // With a record the snapshot is rebuilt on each call, so it reflects the device's latest
    // state.
    return record ? snapshotOf(record) : snapshot;
}

QString DeviceEntry::name() const
{
    // Order: a non-empty nameOverride in kv, then the record's non-empty name, then the snapshot's
    // name.
    const QString override = kv.value(QLatin1String("nameOverride")).toString();
    if (!override.isEmpty())
        return override;
    if (record && !record->name().isEmpty())
        return record->name();
    return snapshot.value(QLatin1String("name")).toString();
}

bool DeviceEntry::officialVersion() const
{
    bool ok = false;
    const bool kvValue = DeviceRules::readBool(kv.value(QLatin1String("officialVersion")), &ok);
    if (ok)
        return kvValue;
    const QJsonValue attr = DeviceRules::officialVersionAttribute(deviceProp());
    const bool attrValue = DeviceRules::readBool(attr, &ok);
    if (!attr.isUndefined() && ok)
        return attrValue;
    // Without a readable kv value or attribute the version counts as official.
    return true;
}

bool DeviceEntry::isSelected() const
{
    // A missing key reads as false.
    return kv.value(QLatin1String("selected")).toBool();
}

QString DeviceEntry::address() const
{
    if (record)
        return record->srcAddress().toString();
    return snapshot.value(QLatin1String("srcAddress")).toString();
}

QJsonObject DeviceEntry::deviceProp() const
{
    if (record)
        return record->deviceProp();
    return snapshot.value(QLatin1String("deviceProp")).toObject();
}

QString DeviceEntry::udpLinkAddress() const
{
    return DeviceRules::udpLinkAddress(address(), deviceProp());
}

QJsonObject DeviceEntry::json() const
{
    QJsonObject o = liveSnapshot();
    // The settings are nested under "kv" beside the snapshot fields.
    o.insert(QLatin1String("kv"), kv);
    return o;
}

QVariant DeviceEntry::image() const
{
    if (!icon.isNull())
        return icon;
    const QString path = kv.value(QLatin1String("imagePath")).toString();
    if (!path.isEmpty())
        return path;
    // After the icon and kv's imagePath, the type comes from the record's modelType, then its
    // deviceProp type, then the same two in the snapshot; type "X" gives
    // ":/icones/ressources/VantorX.png", no type a null QVariant.
    QString type;
    if (record) {
        type = record->modelType();
        if (type.isEmpty())
            type = record->deviceProp().value(QLatin1String("type")).toString();
    }
    if (type.isEmpty())
        type = snapshot.value(QLatin1String("modelType")).toString();
    if (type.isEmpty())
        type = snapshot.value(QLatin1String("deviceProp")).toObject().value(QLatin1String("type")).toString();
    if (type.isEmpty())
        return {};
    return QStringLiteral(":/icones/ressources/Vantor%1.png").arg(type);
}

QVariant DeviceEntry::modelString() const
{
    QString model, type;
    if (record) {
        model = record->boardModel();
        type = record->modelType();
        const QJsonObject prop = record->deviceProp();
        if (model.isEmpty())
            model = prop.value(QLatin1String("model")).toString();
        if (type.isEmpty())
            type = prop.value(QLatin1String("type")).toString();
    }
    const QJsonObject prop = snapshot.value(QLatin1String("deviceProp")).toObject();
    if (model.isEmpty())
        model = snapshot.value(QLatin1String("boardModel")).toString();
    if (model.isEmpty())
        model = prop.value(QLatin1String("model")).toString();
    if (type.isEmpty())
        type = snapshot.value(QLatin1String("modelType")).toString();
    if (type.isEmpty())
        type = prop.value(QLatin1String("type")).toString();
    // Record values win and the snapshot fills gaps; model "A1" with type "B" gives "A1-B", and
    // one alone is returned as is.
    if (!model.isEmpty() && !type.isEmpty())
        return QStringLiteral("%1-%2").arg(model, type);
    if (!model.isEmpty())
        return model;
    if (!type.isEmpty())
        return type;
    return {};
}

void DeviceEntry::rebuildVideos()
{
    // The result is stored, so it goes stale until this runs again after the address, properties
    // or kv change.
    videoInterfaces = VideoInterfaces::buildVideoInterfaces(address(), deviceProp(), kv);
}
