// Default request objects from arbitrary rosapi typedefs (cycles and huge fixed arrays
// included), then the "only what differs" request built against them.
#include "rosservicerules.h"

#include <QJsonDocument>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const QJsonDocument doc = QJsonDocument::fromJson(bytes);
    QJsonArray typedefs;
    QJsonObject user;
    if (doc.isArray()) {
        typedefs = doc.array();
    } else if (doc.isObject()) {
        typedefs = doc.object().value(QLatin1String("typedefs")).toArray();
        user = doc.object().value(QLatin1String("args")).toObject();
    }
    const QJsonObject defaults = RosServiceRules::makeDefaultObject(typedefs);
    const QJsonObject merged = RosServiceRules::deepMerge(defaults, user);
    RosServiceRules::removeShadowedUnderscoreKeys(RosServiceRules::difference(merged, defaults));
    RosServiceRules::argsToObject(doc.toVariant());
    return 0;
}
