// What the network join reads from outside: the "ip -j address show" answer, and the interface
// names and addresses a device record carries (first line: name, second: address).
#include "networkjoinrules.h"
#include "networkjoinscript.h"

#include <QByteArray>

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1 << 20)
        return 0;
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    (void)NetworkJoinRules::listsAddress(bytes, QStringLiteral("198.18.5.89"), 24);
    const QList<QByteArray> lines = bytes.left(4096).split('\n');
    const QString name = QString::fromUtf8(lines.value(0));
    const QString address = QString::fromUtf8(lines.value(1));
    const bool usable = NetworkJoinRules::isUsableInterface(name);
    const bool dotted = NetworkJoinRules::isDottedIPv4(address);
    if (dotted && NetworkJoinRules::headOf(address) == QStringLiteral("0.0.0.") && !address.startsWith(QLatin1String("0.0.0.")))
        __builtin_trap(); // a dotted address always keeps its own head
    const NetworkJoinRules::HostEdit edit =
        NetworkJoinRules::parseHostEdit(address, NetworkJoinRules::headOf(name), QStringLiteral("/24"), 89);
    if (edit.host < 1 || edit.host > 254)
        __builtin_trap();
    // Nothing typed is lost: a text with its head and tail intact keeps its middle as typed.
    if (edit.hasHost && edit.typed != QString::number(edit.host))
        __builtin_trap();
    for (const QString &neighbour : NetworkJoinRules::arpNeighbours(bytes))
        if (!NetworkJoinRules::isDottedIPv4(neighbour))
            __builtin_trap();
    const int proposed = NetworkJoinRules::proposeHost(address, NetworkJoinRules::hostsInSubnet(address, {address}));
    if (proposed < 2 || proposed > 253)
        __builtin_trap();
    if (usable && dotted) {
        const QString quoted = NetworkJoinScript::quote(name);
        // Doubling leaves no lone quote inside: the quoted name is one PowerShell string.
        if (quoted.count(QLatin1Char('\'')) % 2 != 0)
            __builtin_trap();
        (void)NetworkJoinScript::encodeCommand(NetworkJoinScript::addressScript(name, address, 24));
    }
    return 0;
}
