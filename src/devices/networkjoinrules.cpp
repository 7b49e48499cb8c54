/*
 * Implements the stateless checks and builders of the network join. They validate dotted IPv4
 * text, prefixes and per-platform interface names, parse the editor's text into a host number,
 * pick a free host number from addresses seen in the subnet, and parse the ARP table. They also
 * build the Linux ip arguments and read its answers. The dialog chains hostsInSubnet into
 * proposeHost for its default, and canApply gathers the same validators that the runner checks
 * again before it starts any command.
 */
#include "networkjoinrules.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace NetworkJoinRules {

bool isOfferedPrefix(int prefix)
{
    return prefix == 8 || prefix == 16 || prefix == 24;
}

bool isDottedIPv4(const QString &text)
{
    static const QRegularExpression shape(QStringLiteral("^\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}\\.\\d{1,3}$"));
    if (!shape.match(text).hasMatch())
        return false;
    const QStringList parts = text.split(QLatin1Char('.'));
    for (const QString &p : parts) {
        // \d also matches digits of other scripts: only ASCII digits are an address.
        for (const QChar c : p)
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return false;
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

bool isPlainInterfaceName(const QString &name)
{
    static const QRegularExpression shape(QStringLiteral("^[A-Za-z0-9_.][A-Za-z0-9_.-]{0,14}$"));
    // The pattern itself allows "." and "..", so both are ruled out separately.
    return shape.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

bool isPlainInterfaceAlias(const QString &alias)
{
    // The size counts UTF-16 units; an alias made only of whitespace is refused like an empty one.
    if (alias.isEmpty() || alias.size() > 255 || alias.trimmed().isEmpty())
        return false;
    for (const QChar c : alias) {
        if (c.category() == QChar::Other_Control || c == QLatin1Char('"'))
            return false;
    }
    return true;
}

bool isUsableInterface(const QString &interfaceName)
{
#ifdef Q_OS_WIN
    return isPlainInterfaceAlias(interfaceName);
#else
    return isPlainInterfaceName(interfaceName);
#endif
}

QString headOf(const QString &deviceAddress)
{
    const QStringList parts = deviceAddress.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return QStringLiteral("0.0.0.");
    return QStringLiteral("%1.%2.%3.").arg(parts.at(0), parts.at(1), parts.at(2));
}

HostEdit parseHostEdit(const QString &text, const QString &head, const QString &tail, int previousHost)
{
    HostEdit edit{false, previousHost, text};
    // The size test rejects a head and tail that overlap in a short text: with head "1.1." and
    // tail ".", the text "1.1." passes both affix tests, but its size 4 is less than 5.
    if (!text.startsWith(head) || !text.endsWith(tail) || text.size() < head.size() + tail.size())
        return edit;
    edit.typed = text.mid(head.size(), text.size() - head.size() - tail.size());
    const QString &t = edit.typed;
    if (t.isEmpty() || t.size() > 3 || t.startsWith(QLatin1Char('0')))
        return edit;
    for (const QChar c : t)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return edit;
    const int value = t.toInt();
    if (value < 1 || value > 254)
        return edit;
    edit.hasHost = true;
    edit.host = value;
    return edit;
}

int proposeHost(const QString &deviceAddress, const QList<int> &taken)
{
    int own = -1;
    if (isDottedIPv4(deviceAddress))
        own = deviceAddress.section(QLatin1Char('.'), 3, 3).toInt();
    QList<int> order;
    for (int h = 89; h <= 253; ++h)
        order << h;
    for (int h = 2; h < 89; ++h)
        order << h;
    for (int h : std::as_const(order))
        if (h != own && !taken.contains(h))
            return h;
    return 89;
}

QList<int> hostsInSubnet(const QString &deviceAddress, const QStringList &takenAddresses)
{
    QList<int> hosts;
    if (!isDottedIPv4(deviceAddress))
        return hosts;
    const QString head = headOf(deviceAddress);
    for (const QString &a : takenAddresses)
        if (isDottedIPv4(a) && a.startsWith(head))
            hosts << a.mid(head.size()).toInt();
    return hosts;
}

QStringList arpNeighbours(QByteArrayView procNetArp)
{
    QStringList addresses;
    const QByteArray table = procNetArp.first(qMin<qsizetype>(procNetArp.size(), MaxArpTableBytes)).toByteArray();
    const QList<QByteArray> lines = table.split('\n');
    // "IP address  HW type  Flags  HW address  Mask  Device", one entry per line after the title.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // simplified() collapses the column padding, so split(' ') yields one field per column,
        // with the flags in field 2. A line cut by the size limit, or the empty line after the
        // final newline, has fewer than four fields and is skipped.
        const QList<QByteArray> fields = lines.at(i).simplified().split(' ');
        if (fields.size() < 4)
            continue;
        const QString address = QString::fromLatin1(fields.at(0));
        if (fields.at(2) == "0x0" || !isDottedIPv4(address))
            continue;
        addresses << address;
    }
    return addresses;
}

bool canApply(const QString &interfaceName, bool hasHost, const QString &address, int prefix,
              const QString &deviceAddress)
{
    // The addresses are compared as parsed QHostAddress values rather than as text.
    return !interfaceName.isEmpty() && isUsableInterface(interfaceName) && hasHost && isOfferedPrefix(prefix)
        && isDottedIPv4(deviceAddress) && isDottedIPv4(address)
        && QHostAddress(address) != QHostAddress(deviceAddress);
}

QStringList ipShowArguments(const QString &interfaceName)
{
    return {QStringLiteral("-j"), QStringLiteral("-4"), QStringLiteral("address"), QStringLiteral("show"),
            QStringLiteral("dev"), interfaceName};
}

QStringList ipAddArguments(const QString &interfaceName, const QString &address, int prefix)
{
    return {QStringLiteral("address"), QStringLiteral("add"), QStringLiteral("%1/%2").arg(address).arg(prefix),
            QStringLiteral("dev"), interfaceName};
}

bool listsAddress(const QByteArray &ipJson, const QString &address, int prefix)
{
    if (ipJson.size() > MaxIpJsonBytes)
        return false;
    // Text that does not parse as a JSON array gives an empty array, so the result is false.
    const QJsonArray links = QJsonDocument::fromJson(ipJson).array();
    for (const QJsonValue &link : links) {
        const QJsonArray infos = link.toObject().value(QLatin1String("addr_info")).toArray();
        for (const QJsonValue &v : infos) {
            const QJsonObject info = v.toObject();
            // toInt(-1) means a missing prefixlen can never match an offered prefix.
            if (info.value(QLatin1String("family")).toString() == QLatin1String("inet")
                && info.value(QLatin1String("local")).toString() == address
                && info.value(QLatin1String("prefixlen")).toInt(-1) == prefix)
                return true;
        }
    }
    return false;
}

bool isAddressExistsError(const QString &errorText)
{
    return errorText.contains(QLatin1String("File exists"), Qt::CaseInsensitive)
        || errorText.contains(QLatin1String("already assigned"), Qt::CaseInsensitive);
}

} // namespace NetworkJoinRules
