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

QString Ipv4Settings::controlCharacterError(const QString &connection, const QString &address, const QString &gateway,
                                            const QString &dns)
{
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
    QStringList settings;
    if (!a.isEmpty())
        settings << QStringLiteral("ipv4.method manual") << QStringLiteral("ipv4.addresses ") + shellQuote(a);
    if (!g.isEmpty())
        settings << QStringLiteral("ipv4.gateway ") + shellQuote(g);
    if (!d.isEmpty())
        settings << QStringLiteral("ipv4.dns ") + shellQuote(d);
    const QString name = shellQuote(connection);
    result.command = QStringLiteral("sudo nmcli connection modify %1 %2 && sudo nmcli connection down %1 && sudo nmcli connection up %1")
                         .arg(name, settings.join(QLatin1Char(' ')));
    return result;
}
