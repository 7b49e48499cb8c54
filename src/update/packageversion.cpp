#include "packageversion.h"

#include <QVersionNumber>

bool PackageVersion::isNewer(const QString &candidate, const QString &installed)
{
    const QVersionNumber a = QVersionNumber::fromString(candidate.trimmed());
    const QVersionNumber b = QVersionNumber::fromString(installed.trimmed());
    if (a.segmentCount() < 1 || b.segmentCount() < 1)
        return false;
    return QVersionNumber::compare(a.normalized(), b.normalized()) > 0;
}
