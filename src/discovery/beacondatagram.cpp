/*
 * Pulls one JSON object out of a beacon datagram that may carry other bytes around it, before the
 * first '{' or after the last '}'.
 */
#include "beacondatagram.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace BeaconDatagram {

bool extractObject(QByteArrayView payload, QJsonObject *obj)
{
    const qsizetype open = payload.indexOf('{');
    const qsizetype close = payload.lastIndexOf('}');
    // A '}' that comes before the first '{' means there is no object to take.
    if (open < 0 || close < 0 || close <= open)
        return false;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(payload.sliced(open, close - open + 1).toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return false;
    if (obj)
        *obj = doc.object();
    return true;
}

} // namespace BeaconDatagram
