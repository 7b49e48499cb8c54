#pragma once

#include <QString>

// The board's built-in accounts: the API administrator and the sudo password of the on-board
// user. They are settings ("board/admin_email", "board/admin_password", "board/sudo_password")
// whose defaults are the factory values; nothing else in the code base spells those values, and
// reading them never writes them to the settings.
struct BoardCredentials
{
    QString email;
    QString password;
    QString sudoPassword;

    static BoardCredentials fromSettings();
    static BoardCredentials factoryDefaults();

    static const char *const EmailKey;
    static const char *const PasswordKey;
    static const char *const SudoPasswordKey;
};
