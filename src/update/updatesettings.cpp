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
