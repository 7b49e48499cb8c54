#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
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
    bool hasHost = false; // a usable host number was typed
    int host = 0;
    QString typed;        // the host part as typed (the whole text when head or tail were damaged)
};

// What an edit of the editor's text leaves. Nothing is rewritten: the host part between the
// intact head and tail is kept as typed and gives a host number only when it is one to three
// ASCII digits without a leading zero, 1..254; anything else (999, letters, a whole address
// typed into the last field, a damaged head or tail) gives no host number and keeps previousHost.
HostEdit parseHostEdit(const QString &text, const QString &head, const QString &tail, int previousHost);

// The host number the dialog proposes in the device's subnet: the first of 89..253 then
// 2..88 that is neither the device's own host number nor in taken (host numbers of addresses
// known to be in use there); never 0, 1, 254 or 255. 89 when every one is taken.
int proposeHost(const QString &deviceAddress, const QList<int> &taken);

// The host numbers of the addresses in takenAddresses that share the device's first three octets.
QList<int> hostsInSubnet(const QString &deviceAddress, const QStringList &takenAddresses);

// The largest ARP table read ("/proc/net/arp").
constexpr int MaxArpTableBytes = 64 * 1024;
// The IPv4 addresses of the complete entries (flags other than 0x0) of a "/proc/net/arp" table.
QStringList arpNeighbours(QByteArrayView procNetArp);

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
