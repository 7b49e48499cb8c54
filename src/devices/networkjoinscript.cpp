/*
 * Builds, as plain strings, the PowerShell text that adds an IPv4 address to a Windows interface;
 * no process is started here. quote turns each caller-supplied value into a single-quoted literal,
 * and addressScript places those literals in a script that checks for the address and then adds
 * it. encodeCommand turns a script into the -EncodedCommand form, and elevatedLauncher wraps that
 * form in a second quoted layer for an elevated run. powerShellProgram and powerShellArguments
 * give the program path and the argument list a caller hands to a process.
 */
#include "networkjoinscript.h"

#include <QByteArray>

namespace NetworkJoinScript {

QString quote(const QString &text)
{
    QString out;
    // The two extra characters are the enclosing quotes; each doubled quote grows the string past
    // this, which is only a reservation.
    out.reserve(text.size() + 2);
    out += QLatin1Char('\'');
    for (const QChar c : text) {
        out += c;
        // U+2018..U+201B close a single-quoted string in PowerShell just like '.
        if (c == QLatin1Char('\'') || (c.unicode() >= 0x2018 && c.unicode() <= 0x201B))
            out += c;
    }
    out += QLatin1Char('\'');
    return out;
}

QString addressScript(const QString &alias, const QString &ip, int prefix)
{
    return QStringLiteral(
               "$ErrorActionPreference='Stop';$iface=%1;$ip=%2;$prefix=%3;"
               "$existing = Get-NetIPAddress -InterfaceAlias $iface -AddressFamily IPv4 | "
               "Where-Object { $_.IPAddress -eq $ip -and $_.PrefixLength -eq $prefix };"
               "if ($existing) { Write-Output 'OK:EXISTS'; exit 0 };"
               "New-NetIPAddress -InterfaceAlias $iface -IPAddress $ip -PrefixLength $prefix "
               "-AddressFamily IPv4 -Type Unicast;Write-Output 'OK:ADDED';")
        // One pass, so a %-sequence inside the alias is never taken for a placeholder.
        .arg(quote(alias), quote(ip), QString::number(prefix));
}

QString encodeCommand(const QString &script)
{
    QByteArray utf16le;
    utf16le.reserve(script.size() * 2);
    // Each UTF-16 code unit is written low byte first, so 'A' (0x0041) becomes the bytes 0x41
    // 0x00; a surrogate pair goes out as its two units unchanged.
    for (const QChar c : script) {
        const char16_t u = c.unicode();
        utf16le.append(char(u & 0xff));
        utf16le.append(char(u >> 8));
    }
    // Base64 output is pure ASCII, so reading it as Latin-1 keeps every character exact.
    return QString::fromLatin1(utf16le.toBase64());
}

QString elevatedLauncher(const QString &encodedCommand)
{
    const QString inner =
        QStringLiteral("-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -EncodedCommand %1").arg(encodedCommand);
    // The whole inner command line is quoted as one PowerShell string, so it reaches Start-Process
    // as a single ArgumentList value. The launcher exits with the elevated process's exit code,
    // which lets a caller see that the inner script failed.
    return QStringLiteral("$ErrorActionPreference='Stop';$p = Start-Process -Verb RunAs -WindowStyle Hidden "
                          "-FilePath powershell -ArgumentList %1 -PassThru;$p.WaitForExit();exit $p.ExitCode;")
        .arg(quote(inner));
}

QString powerShellProgram(const QString &systemRoot)
{
    QString root = systemRoot.trimmed();
    root.replace(QLatin1Char('\\'), QLatin1Char('/'));
    while (root.endsWith(QLatin1Char('/')))
        root.chop(1);
    // A root made only of whitespace or slashes ends up empty here as well and gives the bare
    // name.
    if (root.isEmpty())
        return QStringLiteral("powershell");
    return root + QStringLiteral("/System32/WindowsPowerShell/v1.0/powershell.exe");
}

QStringList powerShellArguments(const QString &command)
{
    return {QStringLiteral("-NoProfile"), QStringLiteral("-ExecutionPolicy"), QStringLiteral("Bypass"),
            QStringLiteral("-WindowStyle"), QStringLiteral("Hidden"), QStringLiteral("-Command"), command};
}

} // namespace NetworkJoinScript
