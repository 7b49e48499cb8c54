// Beacons of any content through the provider: records created, merged and dropped without
// a crash. The first byte picks one of a few senders so sightings merge across inputs.
#include "beacondatagram.h"
#include "ssdpdatagram.h"
#include "ssdpdeviceprovider.h"

#include <QCoreApplication>

#include <cstddef>
#include <cstdint>

namespace {
SsdpDeviceProvider *provider()
{
    static int argc = 1;
    static char name[] = "fuzz_handlebeacon";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    Q_UNUSED(app)
    static SsdpDeviceProvider *p = [] {
        SsdpDeviceProvider::Options o;
        o.startSources = false;
        return new SsdpDeviceProvider(o);
    }();
    return p;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    SsdpDeviceProvider *p = provider();
    if (size < 1)
        return 0;
    const QHostAddress sender(QStringLiteral("198.18.0.%1").arg(10 + data[0] % 4));
    const QByteArrayView payload(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    QJsonObject obj;
    if (BeaconDatagram::extractObject(payload, &obj))
        p->handleBeacon(sender, obj, data[0] % 3);
    const QMap<QString, QString> headers = SsdpDatagram::parseDatagram(payload);
    if (!headers.isEmpty())
        p->onSsdpDeviceFound(sender, headers, 0);
    if (data[0] == 0xff)
        p->removeDeviceByKey(QString(), sender.toString(), data[0] & 1);
    QCoreApplication::processEvents();
    return 0;
}
