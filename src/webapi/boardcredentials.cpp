/*
 * Reads the board's built-in account credentials from the settings, falling back to the factory
 * values that only this file spells out; reading never writes anything to the settings.
 */
#include "boardcredentials.h"

#include <QSettings>

const char *const BoardCredentials::EmailKey = "board/admin_email";
const char *const BoardCredentials::PasswordKey = "board/admin_password";
const char *const BoardCredentials::SudoPasswordKey = "board/sudo_password";

BoardCredentials BoardCredentials::factoryDefaults()
{
    // The values every board leaves the factory with.
    return {QStringLiteral("admin@orlim.local"), QStringLiteral("tarnu"), QStringLiteral("quillfrost")};
}

BoardCredentials BoardCredentials::fromSettings()
{
    // Each key missing from the settings takes its own default, so a stored e-mail alone still
    // leaves both passwords at their factory values.
    const BoardCredentials d = factoryDefaults();
    QSettings s;
    return {s.value(QLatin1String(EmailKey), d.email).toString(),
            s.value(QLatin1String(PasswordKey), d.password).toString(),
            s.value(QLatin1String(SudoPasswordKey), d.sudoPassword).toString()};
}
