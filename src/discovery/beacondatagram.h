#pragma once

#include <QByteArrayView>
#include <QJsonObject>

namespace BeaconDatagram {

// Extracts the JSON object between the first '{' and the last '}' of a beacon datagram.
// Returns false (and leaves obj untouched) when there is none or it does not parse as an object.
bool extractObject(QByteArrayView payload, QJsonObject *obj);

} // namespace BeaconDatagram
