// Both filter file loaders (node/parameter filter, service filter) on arbitrary bytes, then the
// patterns they yield applied to names taken from the same input.
#include "rosfilterrules.h"
#include "rosservicerules.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    const RosFilterRules::Table table = RosFilterRules::parse(bytes);
    QStringList names{QStringLiteral("/camera0/camera_driver"), QStringLiteral("gain"), QStringLiteral("dummy")};
    int budget = 64; // patterns are tried against every name: keep a run short
    for (auto it = table.cbegin(); it != table.cend() && budget > 0; ++it, --budget) {
        names.append(it.key().left(256));
        RosFilterRules::isNodeFiltered(table, it.key());
        for (const QString &p : it.value().mid(0, 8))
            RosFilterRules::isParamFiltered(table, it.key(), p);
    }

    RosServiceRules::Filter filter;
    QString error;
    if (RosServiceRules::parseFilter(bytes, &filter, &error)) {
        const QStringList patterns = RosServiceRules::cleanPatterns(filter.include + filter.exclude).mid(0, 16);
        for (const QString &pattern : patterns) {
            for (const QString &name : std::as_const(names).mid(0, 16))
                RosServiceRules::globMatches(name, pattern.left(256));
        }
    }
    return 0;
}
