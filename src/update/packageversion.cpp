/*
 * Both texts go through QVersionNumber and the result of their comparison decides all three
 * predicates. A text that does not start with a number makes all three false, so "not newer" does
 * not mean "older or same".
 */
#include "packageversion.h"

#include <QVersionNumber>

namespace {
// -1, 0 or 1; 2 when either text does not start with a version number.
int compare(const QString &candidate, const QString &installed)
{
    const QVersionNumber a = QVersionNumber::fromString(candidate.trimmed());
    const QVersionNumber b = QVersionNumber::fromString(installed.trimmed());
    if (a.segmentCount() < 1 || b.segmentCount() < 1)
        return 2;
    // normalized() drops trailing zero segments, so 2.5 and 2.5.0 compare as 0.
    const int c = QVersionNumber::compare(a.normalized(), b.normalized());
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}
} // namespace

bool PackageVersion::isNewer(const QString &candidate, const QString &installed)
{
    return compare(candidate, installed) == 1;
}

bool PackageVersion::isOlder(const QString &candidate, const QString &installed)
{
    return compare(candidate, installed) == -1;
}

bool PackageVersion::isSame(const QString &candidate, const QString &installed)
{
    return compare(candidate, installed) == 0;
}
