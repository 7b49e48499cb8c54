#pragma once

#include <QString>
#include <QStringList>

// The board's IPv4 settings as the system page reads them.
struct NetworkInfo
{
    QString device;
    QString connection;
    QString address; // CIDR
    QString gateway;
    QStringList dns;

    // The shell script that prints the settings of the preferred device (or, when it does not
    // exist, of the default route's device, else of the first non-loopback IPv4 device) as
    // "KEY:value" lines: nmcli's terse form, or the same keys gathered from ip and resolvectl.
    // It runs in a subshell, so nothing it sets stays in the interactive shell.
    static QString readCommand(const QString &preferredDevice);
    // "KEY:value" lines; a value "--" counts as empty; the first non-empty address wins.
    static NetworkInfo parse(const QString &output);
};
