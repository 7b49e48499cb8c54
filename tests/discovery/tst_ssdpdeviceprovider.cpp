/*
 * Drives SsdpDeviceProvider by hand, with its sources off, through onSsdpDeviceFound for SSDP
 * responses and handleBeacon for JSON beacons, and checks how sightings from each sender wait in a
 * pending table until they hold a key and a usable location, and are then promoted to the
 * available board. Later sightings merge into the promoted SsdpDevice record. Further cases cover
 * the ignore lists set by removeDeviceByKey and lifted by clearIgnored, key and address lookups,
 * timed expiry and purging, and the connectivity and same-subnet state each record keeps. The
 * timed cases need the event loop, so they wait with QTRY or qWait.
 */
#include "locationrules.h"
#include "ssdpdeviceprovider.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTest>

namespace {
using Headers = QMap<QString, QString>;

// Parses a JSON literal into an object; text that is not a JSON object yields an empty
// QJsonObject, since QJsonDocument::object() returns one for a null or array document.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}

// Builds the header map an SSDP response carries; only USN, LOCATION and SERVER vary between
// tests, and TYPE is always RESPONSE.
Headers response(const QString &usn, const QString &location, const QString &server = QStringLiteral("Linux ORLIM SOFT/1.0"))
{
    return Headers{{"TYPE", "RESPONSE"}, {"USN", usn}, {"LOCATION", location}, {"SERVER", server}};
}

// Clears startSources, so every sighting in these tests arrives only through the direct handler
// calls below.
SsdpDeviceProvider::Options quietOptions()
{
    SsdpDeviceProvider::Options o;
    o.startSources = false;
    return o;
}

// The sender address most tests use; records built from it expect this address in their location
// and default name.
const QHostAddress dev20(QStringLiteral("192.168.1.20"));
} // namespace

class TestSsdpDeviceProvider : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void ssdpResponsePromoted();
    void beaconWithoutUsnStaysPending();
    void beaconRtspNodesGiveVideoAndLocation();
    void beaconPortLocationNeverPromotes();
    void sightingsMergeIntoOneRecord();
    void nameFromIdOnlyReplacesAddressName();
    void commaVideoAddressFixed();
    void autoDetectOffUpdatesKnownOnly();
    void removedDeviceIgnoredUntilCleared();
    void removeWithoutIgnoreComesBack();
    void keyLookups();
    void silentRecordsExpireAndAreDeleted();
    void oldPendingEntriesPurged();
    void connectivityFollowsSightings();
    void sameSubnetKnownWhenPublished();
    void pendingDescriptionBounded();
};

void TestSsdpDeviceProvider::ssdpResponsePromoted()
{
    SsdpDeviceProvider p(quietOptions());
    QSignalSpy changed(&p, &SsdpDeviceProvider::availableBoardChanged);
    p.onSsdpDeviceFound(dev20, response("uuid:abc::upnp:rootdevice", "http://127.0.0.1:8080/desc.xml"), 0);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(p.availableBoard().size(), 1);
    SsdpDevice *d = p.availableBoard().first();
    QCOMPARE(d->usn(), QStringLiteral("abc"));
    // The location keeps scheme and port but takes the sender's address as host and drops the
    // path, so the loopback host and the port 8080 with its description path become the sender at
    // port 8080; the USN loses its uuid: prefix and everything from "::".
    QCOMPARE(d->location(), QStringLiteral("http://192.168.1.20:8080"));
    QCOMPARE(d->server(), QStringLiteral("Linux ORLIM SOFT/1.0"));
    // With no beacon id yet, the record's name is the sender's address text.
    QCOMPARE(d->name(), QStringLiteral("192.168.1.20"));
    QCOMPARE(d->srcAddress(), dev20);
    QCOMPARE(p.pendingCount(), 0);
}

// Both beacons come from one sender and merge into one pending entry; an empty usn counts as no
// key, so a video entry alone cannot promote it.
void TestSsdpDeviceProvider::beaconWithoutUsnStaysPending()
{
    SsdpDeviceProvider p(quietOptions());
    p.handleBeacon(dev20, json(R"({"id":"cam","video":[{"protocol":"http","port":80}]})"), 0);
    p.handleBeacon(dev20, json(R"({"id":"cam","usn":""})"), 0);
    QVERIFY(p.availableBoard().isEmpty());
    QCOMPARE(p.pendingCount(), 1);
}

void TestSsdpDeviceProvider::beaconRtspNodesGiveVideoAndLocation()
{
    SsdpDeviceProvider p(quietOptions());
    const QHostAddress from(QStringLiteral("10.0.0.5"));
    p.handleBeacon(from, json(R"({"usn":"uuid:k1","id":"OCU-5","vendor":"ORLIM SOFT","version":"2.1",
        "rtsp_nodes":[{"name":"cam_RtspServer","port":8554}]})"), 0);
    QCOMPARE(p.availableBoard().size(), 1);
    SsdpDevice *d = p.availableBoard().first();
    // The RTSP node's port builds an rtsp location on the beacon's sender address.
    QCOMPARE(d->location(), QStringLiteral("rtsp://10.0.0.5:8554"));
    QCOMPARE(d->name(), QStringLiteral("OCU-5"));
    // The server string is the vendor and version joined with a slash.
    QCOMPARE(d->server(), QStringLiteral("ORLIM SOFT/2.1"));
    const QJsonArray video = d->deviceProp().value("video").toArray();
    QCOMPARE(video.size(), 1);
    // The synthesised video entry's name is the node name with its _RtspServer suffix removed, so
    // cam_RtspServer gives cam.
    QCOMPARE(video.at(0).toObject().value("name").toString(), QStringLiteral("cam"));

    // a later change of the description keeps the key normalised
    p.handleBeacon(from, json(R"({"usn":"uuid:k1","version":"2.2"})"), 0);
    QCOMPARE(d->deviceProp().value("version").toString(), QStringLiteral("2.2"));
    QCOMPARE(d->usn(), QStringLiteral("k1"));
}

void TestSsdpDeviceProvider::beaconPortLocationNeverPromotes()
{
    SsdpDeviceProvider p(quietOptions());
    // This response alone leaves the board empty, unlike the one in ssdpResponsePromoted: a
    // location on port 15000, and then an HTTP node on that same port, keep the sighting pending.
    p.onSsdpDeviceFound(dev20, response("uuid:k2", "http://192.168.1.20:15000/"), 0);
    p.handleBeacon(dev20, json(R"({"usn":"k2","http_nodes":[{"name":"camera0_HttpServer","port":15000}]})"), 0);
    QVERIFY(p.availableBoard().isEmpty());
    // a better location completes the pending entry
    p.handleBeacon(dev20, json(R"({"usn":"k2","video":[{"protocol":"rtsp","port":8554}]})"), 0);
    QCOMPARE(p.availableBoard().size(), 1);
    QCOMPARE(p.availableBoard().first()->location(), QStringLiteral("rtsp://192.168.1.20:8554"));
}

void TestSsdpDeviceProvider::sightingsMergeIntoOneRecord()
{
    SsdpDeviceProvider p(quietOptions());
    p.onSsdpDeviceFound(dev20, response("uuid:k3::x", "http://192.168.1.20:3000/d.xml"), 0);
    QSignalSpy changed(&p, &SsdpDeviceProvider::availableBoardChanged);
    // The spy starts after the response, so the count of 1 below covers this richer beacon alone:
    // its model, type, attributes and ground nodes are merged into the record.
    p.handleBeacon(dev20, json(R"({"usn":"uuid:k3","id":"OCU","model":"M1","type":"gimbal","version":"1.0",
        "attributes":{"user.OfficialVersion":"1.0"},"ground_nodes":[{"name":"controlStation_NetworkLayer","port":14555}],
        "rtsp_nodes":[{"name":"cam_RtspServer","port":8554}]})"), 0);
    QCOMPARE(p.availableBoard().size(), 1);
    SsdpDevice *d = p.availableBoard().first();
    QCOMPARE(changed.count(), 1);
    // The rtsp node does not replace the HTTP location already held, because that location is
    // usable.
    QCOMPARE(d->location(), QStringLiteral("http://192.168.1.20:3000")); // usable current kept
    QCOMPARE(d->boardModel(), QStringLiteral("M1"));
    QCOMPARE(d->modelType(), QStringLiteral("gimbal"));
    QCOMPARE(d->deviceProp().value("attributes").toObject().value("user.OfficialVersion").toString(), QStringLiteral("1.0"));
    QCOMPARE(d->deviceProp().value("ground_nodes").toArray().size(), 1);

    // the same sighting again changes nothing
    p.handleBeacon(dev20, json(R"({"usn":"uuid:k3","id":"OCU","model":"M1","type":"gimbal","version":"1.0",
        "attributes":{"user.OfficialVersion":"1.0"},"ground_nodes":[{"name":"controlStation_NetworkLayer","port":14555}],
        "rtsp_nodes":[{"name":"cam_RtspServer","port":8554}]})"), 0);
    // An identical beacon leaves the record's content unchanged, so no further board signal is
    // emitted.
    QCOMPARE(changed.count(), 1);

    // same key from a second address while the first still talks: nothing changes but the
    // count of such sightings
    const QHostAddress moved(QStringLiteral("192.168.1.21"));
    // The last-update time is kept so the test can prove that a sighting from another host does
    // not refresh it.
    const QDateTime seen = d->updateDateTime();
    p.handleBeacon(moved, json(R"({"usn":"k3","version":"1.1"})"), 0);
    QCOMPARE(p.availableBoard().size(), 1);
    QCOMPARE(changed.count(), 1);
    QCOMPARE(d->srcAddress(), dev20);
    QCOMPARE(d->deviceProp().value("version").toString(), QStringLiteral("1.0"));
    QCOMPARE(d->updateDateTime(), seen);
    // The only effect is the counter and the remembered other address; source address, properties
    // and signals stay as they were.
    QCOMPARE(d->otherHostSightings(), quint64(1));
    QCOMPARE(d->otherHostAddress(), moved);

    // once the first address is out of the connectivity window, the record follows the device
    d->setAddressSeenDateTime(QDateTime::currentDateTimeUtc().addMSecs(-SsdpDevice::ConnectedWindowMs - 100));
    p.handleBeacon(moved, json(R"({"usn":"k3"})"), 0);
    QCOMPARE(p.availableBoard().size(), 1);
    QCOMPARE(d->srcAddress(), moved);
}

// A beacon id renames the record only while its name is still the address text; once renamed, a
// later id leaves the name alone.
void TestSsdpDeviceProvider::nameFromIdOnlyReplacesAddressName()
{
    SsdpDeviceProvider p(quietOptions());
    p.onSsdpDeviceFound(dev20, response("uuid:k4", "http://192.168.1.20:80"), 0);
    SsdpDevice *d = p.availableBoard().first();
    QCOMPARE(d->name(), QStringLiteral("192.168.1.20"));
    p.handleBeacon(dev20, json(R"({"usn":"k4","id":"first"})"), 0);
    QCOMPARE(d->name(), QStringLiteral("first"));
    p.handleBeacon(dev20, json(R"({"usn":"k4","id":"second"})"), 0);
    QCOMPARE(d->name(), QStringLiteral("first"));
}

void TestSsdpDeviceProvider::commaVideoAddressFixed()
{
    SsdpDeviceProvider p(quietOptions());
    // The video address arrives with commas between the octets; the test expects it stored with
    // dots and used as the location host.
    p.handleBeacon(dev20, json(R"({"usn":"k5","video":[{"protocol":"rtsp","port":8554,"address":"192,168,1,20"}]})"), 0);
    QCOMPARE(p.availableBoard().size(), 1);
    SsdpDevice *d = p.availableBoard().first();
    QCOMPARE(d->deviceProp().value("video").toArray().at(0).toObject().value("address").toString(), QStringLiteral("192.168.1.20"));
    QCOMPARE(d->location(), QStringLiteral("rtsp://192.168.1.20:8554"));
}

void TestSsdpDeviceProvider::autoDetectOffUpdatesKnownOnly()
{
    SsdpDeviceProvider p(quietOptions());
    p.onSsdpDeviceFound(dev20, response("uuid:k6", "http://192.168.1.20:80"), 0);
    QSignalSpy autoChanged(&p, &SsdpDeviceProvider::autoDetectDeviceChanged);
    // The second call repeats the same value, and the spy shows the signal is emitted on a real
    // change only.
    p.setAutoDetectDevice(false);
    p.setAutoDetectDevice(false);
    QCOMPARE(autoChanged.count(), 1);
    // With auto-detect off, a known key is still updated from a new sighting, here its server
    // string.
    p.onSsdpDeviceFound(dev20, response("uuid:k6", "http://192.168.1.20:80", "ORLIM SOFT/9"), 0);
    QCOMPARE(p.availableBoard().first()->server(), QStringLiteral("ORLIM SOFT/9"));
    // An unknown device is neither promoted nor kept pending while auto-detect is off.
    p.onSsdpDeviceFound(QHostAddress("192.168.1.30"), response("uuid:other", "http://192.168.1.30:80"), 0);
    QCOMPARE(p.availableBoard().size(), 1);
    QCOMPARE(p.pendingCount(), 0);
}

void TestSsdpDeviceProvider::removedDeviceIgnoredUntilCleared()
{
    SsdpDeviceProvider p(quietOptions());
    p.onSsdpDeviceFound(dev20, response("uuid:k7", "http://192.168.1.20:80"), 0);
    QPointer<SsdpDevice> d = p.availableBoard().first();
    QSignalSpy changed(&p, &SsdpDeviceProvider::availableBoardChanged);
    // The key passed in is the raw USN form; it is normalised like a sighting's USN, so it matches
    // k7. The empty address plays no part in the match.
    p.removeDeviceByKey(QStringLiteral("uuid:k7::x"), QString());
    QCOMPARE(changed.count(), 1);
    QVERIFY(p.availableBoard().isEmpty());
    // Deletion is deferred, so the guard only becomes null once the event loop has run.
    QTRY_VERIFY(d.isNull()); // dropped records are deleted

    // Removal also puts the key on the ignore list: neither this response nor a beacon with that
    // key from another address makes a record or a pending entry.
    p.onSsdpDeviceFound(dev20, response("uuid:k7", "http://192.168.1.20:80"), 0);
    p.handleBeacon(QHostAddress("192.168.1.99"), json(R"({"usn":"k7","video":[{"protocol":"http","port":80}]})"), 0);
    QVERIFY(p.availableBoard().isEmpty());
    QCOMPARE(p.pendingCount(), 0);

    // Lifting the ignore takes the bare key; the next sighting is promoted again.
    p.clearIgnored(QStringLiteral("k7"), QString());
    p.onSsdpDeviceFound(dev20, response("uuid:k7", "http://192.168.1.20:80"), 0);
    QCOMPARE(p.availableBoard().size(), 1);

    // by address
    p.removeDeviceByKey(QString(), QStringLiteral(" 192.168.1.20 "));
    p.onSsdpDeviceFound(dev20, response("uuid:k7b", "http://192.168.1.20:80"), 0);
    QVERIFY(p.availableBoard().isEmpty());
    p.clearIgnored(QString(), QStringLiteral("192.168.1.20"));
    p.onSsdpDeviceFound(dev20, response("uuid:k7b", "http://192.168.1.20:80"), 0);
    QCOMPARE(p.availableBoard().size(), 1);
}

void TestSsdpDeviceProvider::removeWithoutIgnoreComesBack()
{
    SsdpDeviceProvider p(quietOptions());
    p.onSsdpDeviceFound(dev20, response("uuid:k8", "http://192.168.1.20:80"), 0);
    // With the third argument false, the record is dropped but nothing is ignored, so the next
    // sighting restores it.
    p.removeDeviceByKey(QStringLiteral("k8"), QString(), false);
    QVERIFY(p.availableBoard().isEmpty());
    p.onSsdpDeviceFound(dev20, response("uuid:k8", "http://192.168.1.20:80"), 0);
    QCOMPARE(p.availableBoard().size(), 1);
}

void TestSsdpDeviceProvider::keyLookups()
{
    SsdpDeviceProvider p(quietOptions());
    p.onSsdpDeviceFound(dev20, response("uuid:k9", "http://192.168.1.20:80"), 0);
    SsdpDevice *d = p.availableBoard().first();
    // Lookups normalise the key as sightings do and fall back to the address; an empty key with an
    // empty address matches nothing.
    QVERIFY(p.isConnectedKey(QStringLiteral("uuid:k9::a"), QString()));
    QVERIFY(p.isConnectedKey(QString(), QStringLiteral("192.168.1.20")));
    QVERIFY(!p.isConnectedKey(QStringLiteral("nope"), QStringLiteral("10.0.0.1")));
    QVERIFY(!p.isConnectedKey(QString(), QString()));
    // An unknown key gives an invalid QDateTime, which callers can test with isValid().
    QVERIFY(p.lastSeenForKey(QStringLiteral("k9"), QString()).isValid());
    QVERIFY(!p.lastSeenForKey(QStringLiteral("nope"), QString()).isValid());
    QVERIFY(p.isDeviceConnected(d));
    QVERIFY(!p.isDeviceConnected(nullptr));
    // A record last updated 2.5 s ago already counts as disconnected, both for the device pointer
    // and for its key.
    d->setUpdateDateTime(QDateTime::currentDateTimeUtc().addMSecs(-2500));
    QVERIFY(!p.isDeviceConnected(d));
    QVERIFY(!p.isConnectedKey(QStringLiteral("k9"), QString()));
}

void TestSsdpDeviceProvider::silentRecordsExpireAndAreDeleted()
{
    SsdpDeviceProvider::Options o = quietOptions();
    o.expiryIntervalMs = 50;
    // The sweep runs every 50 ms, and a record silent for over 1000 ms is dropped and deleted.
    o.staleAfterMs = 1000; // roomy: the talking device must not expire on a loaded machine
    SsdpDeviceProvider p(o);
    p.onSsdpDeviceFound(dev20, response("uuid:ka", "http://192.168.1.20:80"), 0);
    p.onSsdpDeviceFound(QHostAddress("192.168.1.21"), response("uuid:kb", "http://192.168.1.21:80"), 0);
    // Records are read from the board in insertion order: the first is the silent one, the last
    // the one re-sighted below.
    QPointer<SsdpDevice> silent = p.availableBoard().first();
    QPointer<SsdpDevice> talking = p.availableBoard().last();
    QElapsedTimer t;
    t.start();
    // Re-sights the talking device every 20 ms until the silent one is deleted, with a 10 s cap so
    // a sweep that never runs fails the test instead of hanging it.
    while (!silent.isNull() && t.elapsed() < 10000) {
        p.onSsdpDeviceFound(QHostAddress("192.168.1.21"), response("uuid:kb", "http://192.168.1.21:80"), 0);
        QTest::qWait(20);
    }
    QVERIFY(silent.isNull());
    QVERIFY(!talking.isNull());
    QCOMPARE(p.availableBoard().size(), 1);
    // a dropped device comes back as a new record on its next complete sighting
    p.onSsdpDeviceFound(dev20, response("uuid:ka", "http://192.168.1.20:80"), 0);
    QCOMPARE(p.availableBoard().size(), 2);
}

void TestSsdpDeviceProvider::oldPendingEntriesPurged()
{
    SsdpDeviceProvider::Options o = quietOptions();
    // Pending entries older than 200 ms are removed by a purge that runs every 50 ms; the 2 s
    // timeout allows for scheduling delays.
    o.purgeIntervalMs = 50;
    o.pendingMaxAgeMs = 200;
    SsdpDeviceProvider p(o);
    // A beacon without a usn can never be promoted, so only the purge can remove its pending
    // entry.
    p.handleBeacon(dev20, json(R"({"id":"no-usn"})"), 0);
    QCOMPARE(p.pendingCount(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(p.pendingCount(), 0, 2000);
}

void TestSsdpDeviceProvider::connectivityFollowsSightings()
{
    // Builds a record directly with an update time of now; the waits below show that connected
    // state is re-evaluated on a timer, not in the constructor.
    SsdpDevice d(dev20, QString(), QString(), QStringLiteral("k"), QDateTime::currentDateTimeUtc(), QString(), QString(),
                 QString(), QJsonObject(), QString(), 0, QHostAddress(), true);
    QSignalSpy connected(&d, &SsdpDevice::connectedChanged);
    QSignalSpy reconnection(&d, &SsdpDevice::reconnection);
    QSignalSpy subnet(&d, &SsdpDevice::hostSameSubnetChanged);
    // The first poll emits connectedChanged and, since this is the first connection, one
    // reconnection.
    QVERIFY(connected.wait(3000));
    QVERIFY(d.connected());
    QVERIFY(d.everConnected());
    QCOMPARE(reconnection.count(), 1);
    // no interface of this namespace holds 192.168.1.0/24
    QVERIFY(!d.hostSameSubnet());
    // The same-subnet flag is computed with that poll and signalled once, even though it stays
    // false.
    QCOMPARE(subnet.count(), 1);
    // Aging the update time by 5 s makes the next poll report the record disconnected.
    d.setUpdateDateTime(QDateTime::currentDateTimeUtc().addMSecs(-5000));
    QVERIFY(connected.wait(3000));
    QVERIFY(!d.connected());
}

void TestSsdpDeviceProvider::sameSubnetKnownWhenPublished()
{
    // The loopback interface holds 127.0.0.0/8: a device seen on it is on the PC's subnet from
    // the moment it is published, not only after the first connectivity poll.
    const QNetworkInterface lo = QNetworkInterface::interfaceFromName(QStringLiteral("lo"));
    // The test needs an interface named lo; on hosts without one it is skipped, not failed.
    if (!lo.isValid())
        QSKIP("no loopback interface named lo");
    SsdpDeviceProvider p(quietOptions());
    bool atPublish = false;
    // Captures the same-subnet flag at the moment the board signal fires, which proves it is set
    // before the record is published.
    connect(&p, &SsdpDeviceProvider::availableBoardChanged, this, [&] {
        if (!p.availableBoard().isEmpty())
            atPublish = p.availableBoard().first()->hostSameSubnet();
    });
    // The third argument is the index of the interface the response arrived on; here it is the
    // loopback interface.
    p.onSsdpDeviceFound(QHostAddress(QStringLiteral("127.0.0.5")),
                        response("uuid:near::upnp:rootdevice", "http://127.0.0.5:8080/desc.xml"), lo.index());
    QCOMPARE(p.availableBoard().size(), 1);
    QVERIFY(atPublish);

    // A move to an address outside the facing interface's subnet is seen at once too.
    SsdpDevice *d = p.availableBoard().first();
    QSignalSpy subnet(d, &SsdpDevice::hostSameSubnetChanged);
    // Moving the source address re-evaluates the flag at once and emits exactly one change.
    d->setSrcAddress(dev20);
    QCOMPARE(subnet.count(), 1);
    QVERIFY(!d->hostSameSubnet());
}

void TestSsdpDeviceProvider::pendingDescriptionBounded()
{
    // A sender that never completes its sighting but adds new keys with every beacon: its pending
    // description stays bounded, and the keys that complete it are still taken.
    SsdpDeviceProvider p(quietOptions());
    // Each beacon adds a new key and never a usn, so all of them stay in one pending entry for
    // this sender.
    for (int i = 0; i < DiscoveryRules::MaxAccumulatedKeys + 50; ++i)
        p.handleBeacon(dev20, QJsonObject{{QString("junk%1").arg(i), i}}, 0);
    QCOMPARE(p.pendingCount(), 1);
    p.handleBeacon(dev20, json(R"({"usn":"late","http_nodes":[{"name":"camera0_HttpServer","port":8080}]})"), 0);
    QCOMPARE(p.availableBoard().size(), 1);
    const QJsonObject prop = p.availableBoard().first()->deviceProp();
    // The bound may be exceeded by the two keys of the completing beacon, usn and http_nodes,
    // which are still taken.
    QVERIFY(prop.size() <= DiscoveryRules::MaxAccumulatedKeys + 2);
    // The HTTP node's port builds an http location on the sender's address.
    QCOMPARE(p.availableBoard().first()->location(), QStringLiteral("http://192.168.1.20:8080"));
}

// A core application without a GUI is enough; it supplies the event loop that the timers and
// deferred deletes need.
QTEST_GUILESS_MAIN(TestSsdpDeviceProvider)
#include "tst_ssdpdeviceprovider.moc"
