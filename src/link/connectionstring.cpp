/*
 * Splits a colon-separated text into a ConnectionString. It picks serial only for a listed port
 * with an integer baud rate; any other text keeps the UDP defaults, and bad fields add a warning.
 */
#include "connectionstring.h"

ConnectionString ConnectionString::parse(const QString &text, const QStringList &availableSerialPorts)
{
    ConnectionString cs;
    // Empty fields are dropped, so "udp::5001" has two fields and yields UDP with an empty address
    // and port 0.
    const QStringList fields = text.split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (fields.size() < 3)
        return cs;
    const QString keyword = fields.at(0).trimmed();
    if (keyword.compare(QLatin1String("serial"), Qt::CaseInsensitive) == 0) {
        bool ok = false;
        const int baud = fields.at(2).toInt(&ok);
        if (ok && availableSerialPorts.contains(fields.at(1))) {
            cs.kind = Serial;
            cs.serialPort = fields.at(1);
            cs.baudRate = baud;
        } else {
            // The fallback leaves kind Udp with an empty address and port 0.
            cs.warnings << QStringLiteral("Parametres serie invalides ou port inexistant ; bascule sur UDP.");
        }
        return cs;
    }
    if (keyword.compare(QLatin1String("udp"), Qt::CaseInsensitive) == 0) {
        cs.address = fields.at(1);
        bool ok = false;
        cs.port = fields.at(2).toInt(&ok);
        if (!ok) {
            cs.warnings << QStringLiteral("Port UDP non numerique ; utilisation de la valeur par defaut 5001.");
            cs.port = 5001;
        }
    }
    return cs;
}
