#pragma once

#include <QHostAddress>
#include <QNetworkInterface>
#include <QString>

class QObject;
class QUdpSocket;

namespace AnnounceSockets {
// The interface holding address, or an invalid one.
QNetworkInterface interfaceHolding(const QHostAddress &address);
// A UDP socket bound to address (ephemeral port) sending multicast on its interface only.
QUdpSocket *boundSender(const QHostAddress &address, int ttl, QObject *parent, QString *error);
// Raises the soft limit of open files to the hard limit (fleets open two sockets per device).
void raiseFileLimit();
} // namespace AnnounceSockets
