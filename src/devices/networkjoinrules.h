#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// Pure rules of the network join: what the address editor keeps of an edit, when Apply may
// run, which interface names and addresses may reach a command, and the Linux "ip" commands.
namespace NetworkJoinRules {

// The largest "ip -j address show" answer read; anything longer is cut and fails to parse.
constexpr int MaxIpJsonBytes = 1 << 20;

// The prefix lengths the dialog offers: 8, 16 and 24.
bool isOfferedPrefix(int prefix);

// Four dot-separated decimal numbers of one to three digits, each 0..255, nothing else.
bool isDottedIPv4(const QString &text);

// A Linux interface name that is safe as a command argument: 1..15 characters of letters,
// digits, '_', '.' and '-', not starting with '-' and not "." or "..".
bool isPlainInterfaceName(const QString &name);

// A Windows interface alias: 1..255 characters without control characters or double quotes.
bool isPlainInterfaceAlias(const QString &alias);

// The interface check of the platform this runs on.
bool isUsableInterface(const QString &interfaceName);

// The editor's fixed head: the first three octets of a four-part dotted address followed by
// ".", or "0.0.0." for anything else.
QString headOf(const QString &deviceAddress);

struct HostEdit
{
    bool hasHost = false;
    int host = 0;
};

// What an edit of the editor's text leaves: the head and tail removed where present, the
// remaining digits read as the host number clamped to 1..254 (digits that do not convert keep
// previousHost); no digits means no host number.
HostEdit parseHostEdit(const QString &text, const QString &head, const QString &tail, int previousHost);

// Whether the join may run: an interface usable on this platform, a host number, an offered
// prefix, a dotted device address, and a dotted result that is not the device's own address.
bool canApply(const QString &interfaceName, bool hasHost, const QString &address, int prefix,
              const QString &deviceAddress);

// "ip" arguments that list the interface's IPv4 addresses as JSON.
QStringList ipShowArguments(const QString &interfaceName);
// "ip" arguments that add address/prefix to the interface.
QStringList ipAddArguments(const QString &interfaceName, const QString &address, int prefix);

// Whether an "ip -j -4 address show" answer lists address/prefix.
bool listsAddress(const QByteArray &ipJson, const QString &address, int prefix);

// Whether "ip address add" failed because the address is already on the interface.
bool isAddressExistsError(const QString &errorText);

} // namespace NetworkJoinRules
