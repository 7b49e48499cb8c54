/*
 * Checks IPv4 address, prefix, gateway and DNS text and turns it into nmcli command lines for the
 * board's shell. applyCommand tests for control characters first, then trims and validates each
 * value, and chains modify, down and up with every value shell-quoted. applyWithRevertCommand
 * starts from that result, cuts the settings part back out of it, and wraps it with a read of the
 * old settings, a marker file and a detached job that restores them after a delay.
 * cancelRevertCommand kills that job and removes the marker; both use markerPath, so they must be
 * given the same markerId.
 */
#include "ipv4settings.h"

#include "shellquote.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>

namespace {
QString tr(const char *text)
{
    return QCoreApplication::translate("Ipv4Settings", text);
}
} // namespace

// The pattern allows one to three digits per part, so only values from 256 to 999 need the loop;
// leading zeros pass, and "010" reads as 10.
bool Ipv4Settings::isAddress(const QString &text)
{
    static const QRegularExpression re(QStringLiteral("^(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})\\.(\\d{1,3})$"));
    const QRegularExpressionMatch m = re.match(text);
    if (!m.hasMatch())
        return false;
    for (int i = 1; i <= 4; ++i) {
        if (m.captured(i).toInt() > 255)
            return false;
    }
    return true;
}

bool Ipv4Settings::isAddressWithPrefix(const QString &text)
{
    const qsizetype slash = text.indexOf(QLatin1Char('/'));
    if (slash < 0)
        return false;
    const QString prefix = text.mid(slash + 1);
    static const QRegularExpression digits(QStringLiteral("^\\d{1,2}$"));
    if (!digits.match(prefix).hasMatch())
        return false;
    const int n = prefix.toInt();
    return n >= 1 && n <= 32 && isAddress(text.left(slash));
}

bool Ipv4Settings::isDnsList(const QString &text)
{
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QStringList servers = text.split(separators, Qt::SkipEmptyParts);
    if (servers.isEmpty())
        return false;
    for (const QString &s : servers) {
        if (!isAddress(s))
            return false;
    }
    return true;
}

namespace {
quint32 toNumber(const QString &address)
{
    quint32 n = 0;
    for (const QString &part : address.split(QLatin1Char('.')))
        n = (n << 8) | (part.toUInt() & 0xFF);
    return n;
}

bool isMarker(const QString &id)
{
    // The id goes unquoted into the double-quoted path built by markerPath, so it is limited to
    // 1-64 ASCII letters and digits.
    static const QRegularExpression re(QStringLiteral("^[A-Za-z0-9]{1,64}$"));
    return re.match(id).hasMatch();
}

QString markerPath(const QString &id)
{
    // The double quotes are part of the returned text, so $HOME is expanded by the board's shell
    // when the command runs.
    return QStringLiteral("\"$HOME/.orlim-net-revert-%1\"").arg(id);
}
} // namespace

bool Ipv4Settings::gatewayInSubnet(const QString &addressWithPrefix, const QString &gateway)
{
    if (!isAddressWithPrefix(addressWithPrefix) || !isAddress(gateway))
        return false;
    const int prefix = addressWithPrefix.section(QLatin1Char('/'), 1).toInt();
    const quint32 mask = prefix >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
    return (toNumber(addressWithPrefix.section(QLatin1Char('/'), 0, 0)) & mask) == (toNumber(gateway) & mask);
}

QString Ipv4Settings::controlCharacterError(const QString &connection, const QString &address, const QString &gateway,
                                            const QString &dns)
{
    // Fields are checked in this fixed order and the first one that fails names the error.
    if (hasControlCharacter(connection))
        return tr("control character in connection name");
    if (hasControlCharacter(address))
        return tr("control character in address");
    if (hasControlCharacter(gateway))
        return tr("control character in gateway");
    if (hasControlCharacter(dns))
        return tr("control character in DNS servers");
    return QString();
}

Ipv4Settings::Command Ipv4Settings::applyCommand(const QString &connection, const QString &address, const QString &gateway,
                                                 const QString &dns)
{
    Command result;
    // Checked before any trimming, which would hide a line end at either side.
    result.error = controlCharacterError(connection, address, gateway, dns);
    if (!result.error.isEmpty())
        return result;
    const QString a = address.trimmed();
    const QString g = gateway.trimmed();
    const QString d = dns.trimmed();
    // All three values blank is not an error: empty command and empty error mean nothing to
    // change, and the connection name is only required past this point.
    if (a.isEmpty() && g.isEmpty() && d.isEmpty())
        return result;
    if (connection.trimmed().isEmpty()) {
        result.error = tr("Connection name required");
        return result;
    }
    if (!a.isEmpty() && !isAddressWithPrefix(a)) {
        result.error = tr("Invalid IPv4 address (expected a.b.c.d/prefix): %1").arg(a);
        return result;
    }
    if (!g.isEmpty() && !isAddress(g)) {
        result.error = tr("Invalid IPv4 gateway: %1").arg(g);
        return result;
    }
    if (!d.isEmpty() && !isDnsList(d)) {
        result.error = tr("Invalid DNS server list (expected IPv4 addresses separated by commas): %1").arg(d);
        return result;
    }
    // A gateway the board cannot reach from its new address would cut it off its network.
    if (!a.isEmpty() && !g.isEmpty() && !gatewayInSubnet(a, g)) {
        result.error = tr("The gateway %1 is not in the subnet of %2").arg(g, a);
        return result;
    }
    // Settings follow the fixed order address, gateway, DNS; "ipv4.method manual" is added only
    // with an address, so a gateway or DNS change alone leaves the method unchanged.
    QStringList settings;
    if (!a.isEmpty())
        settings << QStringLiteral("ipv4.method manual") << QStringLiteral("ipv4.addresses ") + shellQuote(a);
    if (!g.isEmpty())
        settings << QStringLiteral("ipv4.gateway ") + shellQuote(g);
    if (!d.isEmpty())
        settings << QStringLiteral("ipv4.dns ") + shellQuote(d);
    const QString name = shellQuote(connection);
    // Both %1 are replaced by the quoted name; the && chain takes the connection down only after
    // modify succeeded.
    result.command = QStringLiteral("sudo nmcli connection modify %1 %2 && sudo nmcli connection down %1 && sudo nmcli connection up %1")
                         .arg(name, settings.join(QLatin1Char(' ')));
    return result;
}

Ipv4Settings::Command Ipv4Settings::applyWithRevertCommand(const QString &connection, const QString &address,
                                                           const QString &gateway, const QString &dns,
                                                           const QString &markerId, int revertDelayS)
{
    // Refusals and "nothing to change" from applyCommand are passed on as they are; this function
    // adds only the marker and delay checks.
    Command result = applyCommand(connection, address, gateway, dns);
    if (result.command.isEmpty())
        return result;
    if (!isMarker(markerId) || revertDelayS <= 0) {
        result.command.clear();
        result.error = tr("Invalid revert marker");
        return result;
    }
    const QString name = shellQuote(connection);
    const QString modify = QStringLiteral("sudo nmcli connection modify ") + name;
    // The settings are taken from applyCommand's text rather than built again, so both commands
    // write the same settings; the text must start with the modify clause and contain the down
    // clause, else it is refused.
    const qsizetype at = result.command.indexOf(modify);
    const qsizetype settingsEnd = result.command.indexOf(QStringLiteral(" && sudo nmcli connection down "));
    if (at != 0 || settingsEnd < 0) {
        result.command.clear();
        result.error = tr("Invalid revert marker");
        return result;
    }
    // Takes what lies between "modify <name> " and " && sudo nmcli connection down ", for example
    // "ipv4.gateway" followed by the quoted gateway.
    const QString settings = result.command.mid(modify.size() + 1, settingsEnd - modify.size() - 1);
    // The revert runs as root, started from a subshell (no job-control chatter on the
    // terminal), in a session of its own and deaf to hang-ups (it outlives the shell, whose
    // channel drops as the connection goes down), and does nothing once the marker is gone. It
    // keeps the terminal as its input (not the empty input of a background command), so that
    // sudo finds the terminal the password was just given on.
    const QString revertScript = QStringLiteral(
        "sleep \"$1\"; [ -e \"$2\" ] || exit 0; rm -f -- \"$2\"; "
        "nmcli connection modify \"$3\" ipv4.method \"$4\" ipv4.addresses \"$5\" ipv4.gateway \"$6\" ipv4.dns \"$7\"; "
        "nmcli connection down \"$3\"; nmcli connection up \"$3\"");
    const QString marker = markerPath(markerId);
    // Old settings are read before anything is written; the four read lines take method,
    // addresses, gateway and DNS, and the trailing true keeps the group successful when fewer
    // lines arrive. The marker is created only after modify succeeds, then overwritten with the
    // revert job's PID so a cancel can kill it. The job gets "revert" as $0, then delay, marker,
    // name and the four old values as $1 to $7. sudo -n does not ask for a password again, and the
    // script's own nmcli calls need no sudo since the whole bash runs as root.
    result.command =
        QStringLiteral("orlim_m=%1; orlim_prev=$(nmcli -g ipv4.method,ipv4.addresses,ipv4.gateway,ipv4.dns connection show %2) && "
                       "{ read -r orlim_pm; read -r orlim_pa; read -r orlim_pg; read -r orlim_pd; true; } <<< \"$orlim_prev\" && "
                       "sudo nmcli connection modify %2 %3 && : > \"$orlim_m\" && "
                       "( sudo -n nohup setsid bash -c %4 revert %5 \"$orlim_m\" %2 \"$orlim_pm\" \"$orlim_pa\" \"$orlim_pg\" \"$orlim_pd\" <&0 >/dev/null 2>&1 & "
                       "echo $! > \"$orlim_m\" ) && "
                       "sudo nmcli connection down %2 && sudo nmcli connection up %2")
            .arg(marker, name, settings, shellQuote(revertScript), QString::number(revertDelayS));
    return result;
}

QString Ipv4Settings::cancelRevertCommand(const QString &markerId)
{
    // A bad id gives an empty string rather than a command.
    if (!isMarker(markerId))
        return QString();
    // Kills the PID held in the marker and removes the file; the final test makes the exit status
    // 0 exactly when the marker is gone, so a marker that was already absent also counts as
    // success.
    return QStringLiteral("orlim_m=%1; [ -e \"$orlim_m\" ] && { kill \"$(cat -- \"$orlim_m\")\" 2>/dev/null; rm -f -- \"$orlim_m\"; }; "
                          "[ ! -e \"$orlim_m\" ]")
        .arg(markerPath(markerId));
}
