#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QJsonObject>
#include <QString>

// Pure rules of the device list: keys, versions, selectability and the link address.
namespace DeviceRules {

// The row key of a USN: trimmed, and cut before "::" when it occurs after the first character.
QString keyOf(const QString &usn);

// The first dotted number ("1.2", "2.4.1", ...) in the text, or an empty string.
QString firstDottedNumber(const QString &text);

// The device software version: taken from deviceProp "version", else from the SERVER text.
QString deviceVersionFrom(const QJsonObject &deviceProp, const QString &server);

// The deviceProp attribute "user.OfficialVersion" ("attributes" object, or the top level),
// as a JSON value; undefined when the device does not publish it.
QJsonValue officialVersionAttribute(const QJsonObject &deviceProp);

// Reads a JSON value as a boolean: true/false, numbers, and the texts "true"/"false"/"1"/"0"/
// "yes"/"no" (any case). ok is false when the value does not read as a boolean.
bool readBool(const QJsonValue &value, bool *ok);

// "udp:<address>:<port>" from the device address and the "controlStation_NetworkLayer" element
// of deviceProp "ground_nodes"; empty without an address or a port of at least 1.
QString udpLinkAddress(const QString &address, const QJsonObject &deviceProp);

// Why a connected device may not be selected: its address is this PC's own address on the
// facing interface, or it is on a subnet this PC has no address in.
enum class SelectRefusal { None, OwnAddress, OtherSubnet };

SelectRefusal selectRefusal(bool connected, bool hostSameSubnet, const QHostAddress &interfaceAddress,
                            const QHostAddress &srcAddress);
SelectRefusal selectRefusalSnapshot(const QJsonObject &snapshot, const QDateTime &now);

// Whether a device may be selected: not connected; or on another subnet with no PC address
// known on the facing interface; or on the PC's subnet and the PC's address is not its own.
bool canSelect(bool connected, bool hostSameSubnet, const QHostAddress &interfaceAddress,
               const QHostAddress &srcAddress);

// The same test on a stored snapshot ("updateDateTime", "hostSameSubnet", "interfaceAddress",
// "srcAddress"); connected means updated within the last 2000 ms before now.
bool canSelectSnapshot(const QJsonObject &snapshot, const QDateTime &now);

// Whether a JSON description says the device is on the PC's subnet while the PC's address on
// the facing interface differs from the device's own address (network join not needed).
bool reachableOnSameSubnet(const QJsonObject &json);

} // namespace DeviceRules
