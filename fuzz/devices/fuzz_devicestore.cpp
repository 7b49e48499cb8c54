// The devices file read back from disk: parsed, every stored device run through the rules the
// list applies to it (video streams, manual cameras, link address, selectability), written again.
#include "devicerules.h"
#include "devicestore.h"
#include "videointerfaces.h"

#include <QByteArray>
#include <QDateTime>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // Inputs over 1 MiB are skipped.
    if (size > 1 << 20)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const DeviceStore::Content content = DeviceStore::parse(bytes);
    // One clock reading serves every device, so each selectability check sees the same time.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Each device's address and deviceProp object feed the video and link rules. Their results are
    // discarded, so only a crash or hang shows a failure.
    for (const DeviceStore::Device &d : content.devices) {
        const QString address = d.snapshot.value(QLatin1String("srcAddress")).toString();
        const QJsonObject prop = d.snapshot.value(QLatin1String("deviceProp")).toObject();
        const QStringList videos = VideoInterfaces::buildVideoInterfaces(address, prop, d.kv);
        for (const QString &v : videos)
            (void)VideoInterfaces::protocolOf(v);
        const QJsonArray cams = d.kv.value(QLatin1String("manualVideo")).toArray();
        for (const QJsonValue &c : cams) {
            const QString type = VideoInterfaces::normalizeCameraType(c.toObject().value(QLatin1String("type")).toString());
            (void)VideoInterfaces::buildCameraUrl(type, c.toObject().value(QLatin1String("url")).toString());
            (void)VideoInterfaces::uniqueCameraName(QString(), type, cams);
        }
        (void)DeviceRules::udpLinkAddress(address, prop);
        (void)DeviceRules::canSelectSnapshot(d.snapshot, now);
        (void)DeviceRules::deviceVersionFrom(prop, d.snapshot.value(QLatin1String("server")).toString());
        (void)DeviceRules::reachableOnSameSubnet(d.snapshot);
    }
    // Writing the content and parsing it again must keep the device count and lastCount. No
    // comparison is made when the first parse reported the content invalid.
    const DeviceStore::Content again = DeviceStore::parse(DeviceStore::serialize(content));
    if (content.valid && (again.devices.size() != content.devices.size() || again.lastCount != content.lastCount))
        __builtin_trap();
    return 0;
}
