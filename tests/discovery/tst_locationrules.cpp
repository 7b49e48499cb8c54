/*
 * Tests the pure DiscoveryRules functions with no sockets or event loop, hence the appless main.
 * The rules cover cleaning a USN, building a location URL from an SSDP LOCATION header or a
 * beacon's JSON, choosing between a stored and a new location, spotting unusable locations,
 * turning rtsp_nodes into a video list, merging device properties under a key cap, and picking an
 * interface or local address for a peer. Each _data slot fills a table that the matching slot
 * reads row by row with QFETCH.
 */
#include "locationrules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace DiscoveryRules;

namespace {
// Invalid JSON or a non-object gives an empty object, so "{}" rows mean the beacon brings nothing.
QJsonObject json(const char *text)
{
    return QJsonDocument::fromJson(QByteArray(text)).object();
}
QNetworkAddressEntry entry(const char *ip, int prefix)
{
    QNetworkAddressEntry e;
    e.setIp(QHostAddress(QString::fromLatin1(ip)));
    e.setPrefixLength(prefix);
    return e;
}
const QHostAddress peer20(QStringLiteral("192.168.1.20"));
} // namespace

class TestLocationRules : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void usn_data();
    void usn();
    void headerLocation_data();
    void headerLocation();
    void jsonLocation_data();
    void jsonLocation();
    void computeLocation_data();
    void computeLocation();
    void unusable_data();
    void unusable();
    void beaconNormalisation();
    void mergeKeepsFilledValues();
    void mergeVideoAndAttributes();
    void interfaceChoice();
    void localAddress();
};

// The rows show a case-insensitive "uuid:" prefix being stripped, anything from a later "::" cut
// off, and spaces trimmed. A "::" at the very start is kept, both bare ("::abc") and right after
// the prefix ("uuid:::x" gives "::x").
void TestLocationRules::usn_data()
{
    QTest::addColumn<QString>("in");
    QTest::addColumn<QString>("out");
    QTest::newRow("uuid and urn") << "uuid:1234-abcd::urn:schemas-upnp-org:device:Basic:1" << "1234-abcd";
    QTest::newRow("upper-case prefix") << "UUID:abc::upnp:rootdevice" << "abc";
    QTest::newRow("no prefix, spaces") << "  abc  " << "abc";
    QTest::newRow(":: at start is kept") << "::abc" << "::abc";
    QTest::newRow("uuid then :: at start") << "uuid:::x" << "::x";
    QTest::newRow("empty") << "" << "";
}

void TestLocationRules::usn()
{
    QFETCH(QString, in);
    QFETCH(QString, out);
    QCOMPARE(normalizeUsn(in), out);
}

// The header's host is kept unless it is loopback or localhost, in which case peer20 replaces it.
// The path is dropped and the scheme always becomes http, even from https. A missing port stays
// missing, and an empty header gives an empty location.
void TestLocationRules::headerLocation_data()
{
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("location");
    QTest::newRow("loopback host replaced, path dropped") << "http://127.0.0.1:8080/desc.xml" << "http://192.168.1.20:8080";
    QTest::newRow("no port") << "http://localhost/desc.xml" << "http://192.168.1.20";
    QTest::newRow("other host kept, scheme becomes http") << "https://10.1.2.3:443/x" << "http://10.1.2.3:443";
    QTest::newRow("no scheme") << "10.1.2.3:81" << "http://10.1.2.3:81";
    QTest::newRow("empty") << "" << "";
}

void TestLocationRules::headerLocation()
{
    QFETCH(QString, header);
    QFETCH(QString, location);
    QCOMPARE(locationFromHeader(header, peer20), location);
}

void TestLocationRules::jsonLocation_data()
{
    QTest::addColumn<QString>("beacon");
    QTest::addColumn<QString>("location");
    QTest::newRow("https preferred over an earlier rtsp")
        << R"({"video":[{"protocol":"rtsp","port":8554},{"protocol":"HTTPS","port":443,"address":"10.0.0.9"}]})"
        << "https://10.0.0.9:443";
    QTest::newRow("port 0 skipped") << R"({"video":[{"protocol":"http","port":0},{"protocol":"udp","port":5600}]})"
                                    << "udp://192.168.1.20:5600";
    QTest::newRow("unknown protocol ignored, 0.0.0.0 becomes the peer20")
        << R"({"video":[{"protocol":"srt","port":1},{"protocol":"rtp","port":5004,"address":"0.0.0.0"}]})"
        << "rtp://192.168.1.20:5004";
    QTest::newRow("comma address") << R"({"video":[{"protocol":"rtsp","port":8554,"address":"10,0,0,7"}]})"
                                   << "rtsp://10.0.0.7:8554";
    QTest::newRow("http node named camera0") << R"({"http_nodes":[{"name":"a","port":1},{"name":"camera0_HttpServer","port":8080}]})"
                                             << "http://192.168.1.20:8080";
    QTest::newRow("first http node") << R"({"http_nodes":[{"name":"a","port":81}]})" << "http://192.168.1.20:81";
    QTest::newRow("http node without port") << R"({"http_nodes":[{"name":"a"}]})" << "";
    QTest::newRow("nothing") << R"({"usn":"x"})" << "";
}

void TestLocationRules::jsonLocation()
{
    QFETCH(QString, beacon);
    QFETCH(QString, location);
    QCOMPARE(locationFromJson(json(beacon.toUtf8().constData()), peer20), location);
}

// Traced rows: a usable current on 8080 is kept against the node on 3000. The same host on 15000
// is replaced by the node, so that port is not kept. A loopback current gives way to the header,
// with its host turned into peer20. When neither header nor JSON yields anything, even a loopback
// current stays. With no current, the JSON node beats the header.
void TestLocationRules::computeLocation_data()
{
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("header");
    QTest::addColumn<QString>("beacon");
    QTest::addColumn<QString>("location");
    const QString httpNode = R"({"http_nodes":[{"name":"camera0_HttpServer","port":3000}]})";
    QTest::newRow("usable current on 8080 kept") << "http://192.168.1.20:8080" << "" << httpNode << "http://192.168.1.20:8080";
    QTest::newRow("current on beacon port replaced") << "http://192.168.1.20:15000" << "" << httpNode << "http://192.168.1.20:3000";
    QTest::newRow("current on loopback replaced") << "http://127.0.0.1:8080" << "http://127.0.0.1:81" << "{}"
                                                  << "http://192.168.1.20:81";
    QTest::newRow("nothing new keeps even a bad current") << "http://127.0.0.1:8080" << "" << "{}" << "http://127.0.0.1:8080";
    QTest::newRow("json wins over header") << "" << "http://192.168.1.20:80" << httpNode << "http://192.168.1.20:3000";
}

void TestLocationRules::computeLocation()
{
    QFETCH(QString, current);
    QFETCH(QString, header);
    QFETCH(QString, beacon);
    QFETCH(QString, location);
    QCOMPARE(DiscoveryRules::computeLocation(current, header, json(beacon.toUtf8().constData()), peer20), location);
}

// Empty, any-case localhost and [::1] are unusable. locationPort returns -1 when no port is
// written, and a bare address with no scheme still counts as usable.
void TestLocationRules::unusable_data()
{
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("unusable");
    QTest::addColumn<int>("port");
    QTest::newRow("empty") << "" << true << -1;
    QTest::newRow("localhost") << "http://LOCALHOST:80" << true << 80;
    QTest::newRow("ipv6 loopback") << "http://[::1]:80" << true << 80;
    QTest::newRow("plain") << "http://10.0.0.1:15000" << false << 15000;
    QTest::newRow("no scheme gets http") << "10.0.0.1" << false << -1;
}

void TestLocationRules::unusable()
{
    QFETCH(QString, location);
    QFETCH(bool, unusable);
    QFETCH(int, port);
    QCOMPARE(isUnusableLocation(location), unusable);
    QCOMPARE(locationPort(location), port);
}

void TestLocationRules::beaconNormalisation()
{
    const QJsonObject in = json(R"({"rtsp_nodes":[{"name":"cam_RtspServer","port":8554},{"name":"_rtspserver","port":1},
        {"name":"x","port":0},{"name":"","port":5},"junk"],"http_nodes":[{"port":1}]})");
    const QJsonObject out = normalizeBeacon(in);
    const QJsonArray video = out.value("video").toArray();
    QCOMPARE(video.size(), 2);
    QCOMPARE(video.at(0).toObject(), json(R"({"name":"cam","protocol":"rtsp","port":8554,"address":"0.0.0.0","video_path":"/video"})"));
    QCOMPARE(video.at(1).toObject().value("name").toString(), QStringLiteral("_rtspserver")); // nothing left: whole name
    QVERIFY(!out.contains("rtsp_nodes"));
    QVERIFY(!out.contains("http_nodes"));

    // A beacon that already has video is returned unchanged, and so is one whose only node has a
    // negative port; its node lists then stay in place.
    const QJsonObject withVideo = json(R"({"video":[{"port":1}],"rtsp_nodes":[{"name":"a","port":2}]})");
    QCOMPARE(normalizeBeacon(withVideo), withVideo);
    const QJsonObject noUsableNode = json(R"({"rtsp_nodes":[{"name":"a","port":-1}],"http_nodes":[]})");
    QCOMPARE(normalizeBeacon(noUsableNode), noUsableNode);
}

// model keeps its filled current value, while version takes the new value, trimmed. The empty id
// is filled, usn is normalised the same way as normalizeUsn, and a null vendor is not added.
void TestLocationRules::mergeKeepsFilledValues()
{
    const QJsonObject current = json(R"({"model":"A1","version":"1.0","id":""})");
    const QJsonObject merged = mergeDeviceProp(current, json(R"({"model":"B2","version":" 2.0 ","id":"cam","usn":"uuid:k::x","vendor":null})"));
    QCOMPARE(merged.value("model").toString(), QStringLiteral("A1"));
    QCOMPARE(merged.value("version").toString(), QStringLiteral("2.0"));
    QCOMPARE(merged.value("id").toString(), QStringLiteral("cam"));
    QCOMPARE(merged.value("usn").toString(), QStringLiteral("k"));
    QVERIFY(!merged.contains("vendor"));
    // an unchanged merge gives back the same object
    QCOMPARE(mergeDeviceProp(merged, json(R"({"model":"B2","version":"2.0"})")), merged);
    // A version given as a JSON number counts like its text.
    QCOMPARE(mergeDeviceProp(json(R"({"version":2.5})"), json(R"({"version":2.6})")).value("version").toString(),
             QStringLiteral("2.6"));
    // The server string is vendor, a slash, then version, with a numeric version written as text.
    QCOMPARE(serverFromJson(json(R"({"vendor":"ORLIM SOFT","version":2.6})")), QStringLiteral("ORLIM SOFT/2.6"));
}

// Attributes merge key by key, so b changes from 2 to 3 and a stays. The string "none" under video
// is replaced by the new array, with commas in its address turned into dots. ground_nodes is
// copied in.
void TestLocationRules::mergeVideoAndAttributes()
{
    const QJsonObject current = json(R"({"attributes":{"a":1,"b":2},"video":"none"})");
    const QJsonObject merged = mergeDeviceProp(current, json(R"({"attributes":{"b":3,"user.OfficialVersion":"4.2"},
        "video":[{"name":"cam","address":"192,168,1,20"}],"ground_nodes":[{"name":"controlStation_NetworkLayer","port":14555}]})"));
    QCOMPARE(merged.value("attributes").toObject(), json(R"({"a":1,"b":3,"user.OfficialVersion":"4.2"})"));
    QCOMPARE(merged.value("video").toArray().at(0).toObject().value("address").toString(), QStringLiteral("192.168.1.20"));
    QCOMPARE(merged.value("ground_nodes").toArray().at(0).toObject().value("port").toInt(), 14555);
    // empty lists and objects change nothing
    QCOMPARE(mergeDeviceProp(merged, json(R"({"attributes":{},"video":[]})")), merged);

    // A sender adding new attributes with every beacon cannot grow the record without end; the
    // keys already there, and those the device list reads, still follow.
    QJsonObject grown = merged;
    // The record starts with three attributes. Junk keys are added only until the count reaches
    // MaxAccumulatedKeys, and the rest of the 50 extra are dropped.
    for (int i = 0; i < MaxAccumulatedKeys + 50; ++i)
        grown = mergeDeviceProp(grown, QJsonObject{{"attributes", QJsonObject{{QString("junk%1").arg(i), i}}}});
    QCOMPARE(grown.value("attributes").toObject().size(), MaxAccumulatedKeys);
    grown = mergeDeviceProp(grown, json(R"({"attributes":{"a":7,"user.OfficialVersion":"5.0"}})"));
    QCOMPARE(grown.value("attributes").toObject().value("a").toInt(), 7);
    QCOMPARE(grown.value("attributes").toObject().value("user.OfficialVersion").toString(), QString("5.0"));
}

void TestLocationRules::interfaceChoice()
{
    InterfaceView wide{1, true, false, {entry("192.168.0.1", 16)}};
    InterfaceView narrow{2, true, false, {entry("fe80::1", 64), entry("192.168.1.1", 24)}};
    InterfaceView down{3, false, false, {entry("192.168.1.2", 30)}};
    InterfaceView loop{4, true, true, {entry("192.168.1.20", 32)}};
    const QList<InterfaceView> all{wide, narrow, down, loop};
    QCOMPARE(bestInterfaceFor(all, QHostAddress("192.168.1.20")), 1);
    QCOMPARE(bestInterfaceFor(all, QHostAddress("192.168.7.7")), 0);
    QCOMPARE(bestInterfaceFor(all, QHostAddress("10.0.0.1")), -1);
    QCOMPARE(bestInterfaceFor(all, QHostAddress("fe80::2")), -1);
    InterfaceView host32{5, true, false, {entry("10.9.9.9", 32)}};
    QCOMPARE(bestInterfaceFor({wide, host32}, QHostAddress("10.9.9.9")), 1);
}

void TestLocationRules::localAddress()
{
    const QList<QNetworkAddressEntry> entries{entry("fe80::1", 64), entry("10.0.0.1", 24), entry("198.19.0.1", 24)};
    QCOMPARE(localAddressIn(entries, QHostAddress("198.19.0.13")), QHostAddress("198.19.0.1"));
    QCOMPARE(localAddressIn(entries, QHostAddress("172.16.0.1")), QHostAddress("10.0.0.1"));
    QVERIFY(localAddressIn({entry("fe80::1", 64)}, QHostAddress("10.0.0.2")).isNull());
    QVERIFY(localAddressOn(QNetworkInterface(), QHostAddress("10.0.0.2")).isNull());
}

QTEST_APPLESS_MAIN(TestLocationRules)
#include "tst_locationrules.moc"
