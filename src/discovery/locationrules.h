#pragma once

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QNetworkAddressEntry>
#include <QNetworkInterface>
#include <QString>
#include <QUrl>

// Pure rules deciding a device's key, location, merged description and facing interface.
namespace DiscoveryRules {

constexpr int BeaconPort = 15000;
// No UDP datagram over IPv4 carries more: reading with this limit never cuts one.
constexpr qint64 MaxDatagramBytes = 65536;

// Most keys an accumulated description (a pending sighting's JSON, a record's "attributes")
// takes: senders adding new keys with every datagram cannot grow it without end. Keys already
// present, and the keys discovery and the device list read, are always taken.
constexpr int MaxAccumulatedKeys = 256;

// Inserts every key of incoming into target; other new keys only while target holds fewer than
// MaxAccumulatedKeys.
void mergeKeysBounded(QJsonObject &target, const QJsonObject &incoming);

// "uuid:" prefix removed (any case), everything from "::" on removed, trimmed.
QString normalizeUsn(const QString &text);

// Turns "rtsp_nodes" into a "video" list when the beacon carries no video list of its own.
QJsonObject normalizeBeacon(const QJsonObject &json);

// Merges a sighting's JSON into a record's description; filled values are kept.
QJsonObject mergeDeviceProp(const QJsonObject &current, QJsonObject json);

// Replaces every ',' by '.' in the "address" of each entry of a video list.
QJsonArray fixVideoAddresses(const QJsonArray &video);

QUrl parseLocationUrl(const QString &text);
bool isLocalHostName(const QString &host);
bool isUnusableLocation(const QString &text);
int locationPort(const QString &text);
QString locationFromHeader(const QString &header, const QHostAddress &sender);
QString locationFromJson(const QJsonObject &json, const QHostAddress &sender);
QString computeLocation(const QString &current, const QString &header, const QJsonObject &json,
                        const QHostAddress &sender, int beaconPort = BeaconPort);

// Vendor and version of a beacon as a SERVER text: "vendor/version", "vendor" or empty.
QString serverFromJson(const QJsonObject &json);

// Whether addr lies in the network of entry (IPv4, mask from the prefix length).
bool entryContains(const QNetworkAddressEntry &entry, const QHostAddress &addr);

// One interface as the rules see it, so the choice can be tested without real interfaces.
struct InterfaceView
{
    int index = 0;
    bool up = false;
    bool loopback = false;
    QList<QNetworkAddressEntry> entries;
};
InterfaceView viewOf(const QNetworkInterface &iface);

// Position in ifaces of the up, non-loopback interface whose IPv4 entry with the longest prefix
// (1..32) contains address; -1 when none does.
int bestInterfaceFor(const QList<InterfaceView> &ifaces, const QHostAddress &address);

// The PC's interface facing address (from the cached interface list), or an invalid one.
QNetworkInterface findInterfaceFor(const QHostAddress &address);

// The first IPv4 entry of iface containing peer, else its first IPv4 address, else null.
QHostAddress localAddressOn(const QNetworkInterface &iface, const QHostAddress &peer);
QHostAddress localAddressIn(const QList<QNetworkAddressEntry> &entries, const QHostAddress &peer);

// Human-readable name, or the system name when that is empty.
QString displayName(const QNetworkInterface &iface);

} // namespace DiscoveryRules
