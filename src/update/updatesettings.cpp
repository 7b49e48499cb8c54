/*
 * Reads the update settings from QSettings with their fallbacks, clamping the numeric ones into a
 * usable range.
 */
#include "updatesettings.h"

#include <QSettings>

QString UpdateSettings::defaultTrustedFingerprint()
{
    return QStringLiteral("8C21D4E0B7F95A3316E2C0D94A7B58E1F0263D9C");
}

QString UpdateSettings::defaultPassPhrase()
{
    return QStringLiteral("quartzlinenbloom");
}

QString UpdateSettings::trustedFingerprint()
{
    return QSettings().value(QLatin1String(TrustedFingerprintKey), defaultTrustedFingerprint()).toString().trimmed();
}

QString UpdateSettings::passPhrase()
{
    return QSettings().value(QLatin1String(PassPhraseKey), defaultPassPhrase()).toString();
}

qint64 UpdateSettings::maxArtifactBytes()
{
    bool ok = false;
    const qint64 mb = QSettings().value(QLatin1String(MaxArtifactMbKey), 2048).toLongLong(&ok);
    // A missing, non-numeric or non-positive value falls back to 2048 MiB, and larger values are
    // capped at 1024*1024 MiB. For example, 100 gives 104857600 bytes.
    return (ok && mb > 0 ? qMin<qint64>(mb, 1024 * 1024) : 2048) * 1024 * 1024;
}

int UpdateSettings::transferTimeoutMs()
{
    bool ok = false;
    const double s = QSettings().value(QLatin1String(TransferTimeoutKey), 30).toDouble(&ok);
    // Seconds become milliseconds, capped at one day; 2.5 gives 2500.
    return int((ok && s > 0 ? qMin(s, 24.0 * 3600) : 30.0) * 1000);
}
