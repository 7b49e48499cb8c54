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
    return shape.match(name).hasMatch() && name != QLatin1String(".") && name != QLatin1String("..");
}

bool isPlainInterfaceAlias(const QString &alias)
{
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
    QString rest = text;
    if (!head.isEmpty() && rest.startsWith(head))
        rest.remove(0, head.size());
    if (!tail.isEmpty() && rest.endsWith(tail))
        rest.chop(tail.size());
    QString digits;
    for (const QChar c : rest)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    if (digits.isEmpty())
        return {false, previousHost};
    bool ok = false;
    const int value = digits.toInt(&ok);
    return {true, ok ? qBound(1, value, 254) : previousHost};
}

bool canApply(const QString &interfaceName, bool hasHost, const QString &address, int prefix,
              const QString &deviceAddress)
{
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
    const QJsonArray links = QJsonDocument::fromJson(ipJson).array();
    for (const QJsonValue &link : links) {
        const QJsonArray infos = link.toObject().value(QLatin1String("addr_info")).toArray();
        for (const QJsonValue &v : infos) {
            const QJsonObject info = v.toObject();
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
