// Feeds arbitrary bytes to the release manifest parser and the version rules.
#include "deviceupdateservice.h"
#include "updatemanifest.h"

#include <cstddef>
#include <cstdint>

// Feeds any bytes to the manifest parser. When parsing succeeds, it computes a status twice,
// passing the manifest's own version and then its commit, and builds a description. Version
// normalization then runs on at most the first 256 bytes, whether parsing succeeded or not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    UpdateManifest m;
    QString error;
    if (UpdateManifest::fromJson(bytes, &m, &error)) {
        DeviceUpdateService::statusFor(m, UpdateFeed::Ready, m.version);
        DeviceUpdateService::statusFor(m, UpdateFeed::Ready, m.commit);
        DeviceUpdateService::descriptionFor(m, true);
    }
    UpdateManifest::normalizeVersion(QString::fromUtf8(bytes.first(qMin<qsizetype>(bytes.size(), 256))));
    return 0;
}
