#pragma once

#include <QString>
#include <QStringList>

// The PowerShell commands that give this PC an address on a Windows interface. Plain text
// building, so it is tested on any platform.
namespace NetworkJoinScript {

// A PowerShell single-quoted string: enclosed in single quotes, every single quote inside
// doubled (the typographic single quotes PowerShell also accepts as quotes included).
QString quote(const QString &text);

// The script that adds ip/prefix to the interface named alias unless it is already there;
// it prints "OK:EXISTS" or "OK:ADDED".
QString addressScript(const QString &alias, const QString &ip, int prefix);

// The script as PowerShell's -EncodedCommand expects it: UTF-16LE, then Base64.
QString encodeCommand(const QString &script);

// The launcher that runs an encoded command in an elevated PowerShell (the user is asked for
// consent) and exits with its exit code.
QString elevatedLauncher(const QString &encodedCommand);

// PowerShell in the system folder under systemRoot (the SystemRoot variable), so that a program
// of that name in the working or application folder is never run in its place; the bare name
// when systemRoot is empty.
QString powerShellProgram(const QString &systemRoot);

// The arguments that run command in a hidden PowerShell without profile.
QStringList powerShellArguments(const QString &command);

} // namespace NetworkJoinScript
