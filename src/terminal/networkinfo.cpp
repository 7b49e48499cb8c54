/*
 * Builds a shell script that prints the board's IPv4 settings as KEY:value lines, and parses such
 * lines into a NetworkInfo. The script runs nmcli first and, only when nmcli fails for the chosen
 * device, prints the same keys from ip, resolvectl and /etc/resolv.conf, so parse reads both forms
 * the same way.
 */
#include "networkinfo.h"

#include "shellquote.h"

QString NetworkInfo::readCommand(const QString &preferredDevice)
{
    // Used as a grep -oE pattern inside single quotes to pull addresses out of resolvectl and
    // resolv.conf lines; it does not check that each part is at most 255.
    const QString quad = QStringLiteral("([0-9]{1,3}\\.){3}[0-9]{1,3}");
    return QStringLiteral(
               "( dev=%1; "
               "if ! ip link show \"$dev\" >/dev/null 2>&1; then "
               "dev=$(ip -4 route show default 2>/dev/null | awk '{for(i=1;i<NF;i++) if($i==\"dev\"){print $(i+1); exit}}'); "
               "[ -n \"$dev\" ] || dev=$(ip -o -4 addr show 2>/dev/null | awk '$2!=\"lo\"{print $2; exit}'); "
               "fi; "
               "if ! nmcli -t -f GENERAL.DEVICE,GENERAL.CONNECTION,IP4.ADDRESS,IP4.GATEWAY,IP4.DNS device show \"$dev\" 2>/dev/null; then "
               "echo \"GENERAL.DEVICE:$dev\"; echo \"GENERAL.CONNECTION:$dev\"; "
               "echo \"IP4.ADDRESS[1]:$(ip -o -4 addr show dev \"$dev\" 2>/dev/null | awk '{print $4; exit}')\"; "
               "echo \"IP4.GATEWAY:$(ip -4 route show default dev \"$dev\" 2>/dev/null | awk '{print $3; exit}')\"; "
               "dns=$(resolvectl dns \"$dev\" 2>/dev/null | grep -oE '%2' | paste -sd, -); "
               "[ -n \"$dns\" ] || dns=$(grep -E '^nameserver' /etc/resolv.conf 2>/dev/null | grep -oE '%2' | paste -sd, -); "
               "echo \"IP4.DNS[1]:$dns\"; "
               "fi )")
        .arg(shellQuote(preferredDevice), quad);
}

NetworkInfo NetworkInfo::parse(const QString &output)
{
    NetworkInfo info;
    // Output of a shell command: bounded, whatever it holds.
    const QStringList lines = output.left(256 * 1024).split(QLatin1Char('\n'));
    for (const QString &raw : lines) {
        const QString line = raw.trimmed();
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon <= 0)
            continue;
        const QString key = line.left(colon).trimmed();
        QString value = line.mid(colon + 1).trimmed();
        if (value == QLatin1String("--"))
            value.clear();
        auto is = [&key](const char *name) {
            // Matches the bare key or the key followed by "[", so "IP4.DNS[2]" matches IP4.DNS but
            // "IP4.DNSX" does not; at() stays in range because a key that starts with the name and
            // differs from it is longer.
            return key == QLatin1String(name) || (key.startsWith(QLatin1String(name)) && key.at(qstrlen(name)) == QLatin1Char('['));
        };
        if (is("GENERAL.DEVICE")) {
            info.device = value;
        } else if (is("GENERAL.CONNECTION")) {
            info.connection = value;
        } else if (is("IP4.ADDRESS")) {
            // An empty value does not claim the address, so a later non-empty IP4.ADDRESS line can
            // still fill it.
            if (info.address.isEmpty())
                info.address = value;
        } else if (is("IP4.GATEWAY")) {
            info.gateway = value;
        } else if (is("IP4.DNS")) {
            // DNS servers gather over all IP4.DNS lines, each split on commas, up to 16 entries.
            for (const QString &d : value.split(QLatin1Char(','), Qt::SkipEmptyParts))
                if (!d.trimmed().isEmpty() && info.dns.size() < 16)
                    info.dns.append(d.trimmed());
        }
    }
    return info;
}
