// Any datagram on the beacon socket: object extraction and the pure description rules.
#include "beacondatagram.h"
#include "locationrules.h"

#include <cstddef>
#include <cstdint>

// Feeds any bytes to the beacon object extractor and stops when no object comes out. Otherwise it
// normalizes the object, merges it into an empty record, then merges that result with the raw
// object. It also derives a location and a server from the object, using a fixed sender address.
// No result is checked, so only crashes count.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QJsonObject obj;
    if (!BeaconDatagram::extractObject(QByteArrayView(reinterpret_cast<const char *>(data), qsizetype(size)), &obj))
        return 0;
    const QHostAddress sender(QStringLiteral("198.18.0.11"));
    const QJsonObject normalized = DiscoveryRules::normalizeBeacon(obj);
    const QJsonObject merged = DiscoveryRules::mergeDeviceProp(QJsonObject(), normalized);
    DiscoveryRules::mergeDeviceProp(merged, obj);
    DiscoveryRules::computeLocation(QStringLiteral("http://198.18.0.11:15000"), QString(), normalized, sender);
    DiscoveryRules::serverFromJson(obj);
    return 0;
}
