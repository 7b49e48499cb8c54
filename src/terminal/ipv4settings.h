#pragma once

#include <QString>

// Checks and builds the NetworkManager command that rewrites a connection's IPv4 settings.
namespace Ipv4Settings {
bool isAddress(const QString &text);          // dotted quad, each part 0-255
bool isAddressWithPrefix(const QString &text); // a.b.c.d/n, n in 1-32
bool isDnsList(const QString &text);          // addresses separated by commas and/or spaces

struct Command
{
    QString command;    // empty when there is nothing to change or the input is refused
    QString error;      // why the input was refused
};

// True when the gateway lies in the subnet of a.b.c.d/n.
bool gatewayInSubnet(const QString &addressWithPrefix, const QString &gateway);
// Why the values are refused when one of them holds a control character ("control character in
// connection name", "... in address", "... in gateway", "... in DNS servers"); empty otherwise.
QString controlCharacterError(const QString &connection, const QString &address, const QString &gateway, const QString &dns);

// "sudo nmcli connection modify <name> <settings> && sudo nmcli connection down <name> &&
// sudo nmcli connection up <name>", the name and every value shell-quoted. A gateway outside
// the new address's subnet is refused.
Command applyCommand(const QString &connection, const QString &address, const QString &gateway, const QString &dns);

// The same change, made safe against a lock-out: the connection's present settings are read
// first, and once the new ones are written a job on the board puts the old ones back after
// revertDelayS seconds unless the marker file "$HOME/.orlim-net-revert-<markerId>" is gone by
// then (cancelRevertCommand removes it). markerId: letters and digits only.
Command applyWithRevertCommand(const QString &connection, const QString &address, const QString &gateway,
                               const QString &dns, const QString &markerId, int revertDelayS);
QString cancelRevertCommand(const QString &markerId);
}
