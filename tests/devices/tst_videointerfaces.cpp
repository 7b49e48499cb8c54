/*
 * Checks how video entries become "label|url" strings. buildVideoInterfaces reads the device's
 * video array and then the manualVideo list. buildCameraUrl normalises one manual URL. The
 * remaining helpers normalise camera types, choose unique manual names and split a joined string
 * back into label, URL and protocol. Every build row uses device address 10.0.0.5.
 */
#include "videointerfaces.h"

#include <QJsonDocument>
#include <QtTest>

using namespace VideoInterfaces;

class TestVideoInterfaces : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void build_data();
    void build();
    void cameraUrl_data();
    void cameraUrl();
    void uniqueNames();
};

// Parses a JSON literal; text that is not a JSON object gives an empty object.
static QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

void TestVideoInterfaces::build_data()
{
    QTest::addColumn<QJsonObject>("deviceProp");
    QTest::addColumn<QJsonObject>("kv");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("unnamed rtsp gets protocol and path label, device address for 0.0.0.0")
        << obj(R"({"video":[{"protocol":"RTSP","port":8554,"video_path":"video","address":"0.0.0.0"}]})")
        << QJsonObject() << QStringList{"RTSP /video|rtsp://10.0.0.5:8554/video"};
    // rtp and udp URLs put @ before the host and carry no path; addresses and names are trimmed,
    // and a port given as a string still counts.
    QTest::newRow("rtp and udp use @host, explicit address kept")
        << obj(R"({"video":[{"protocol":"rtp","port":5000,"address":" 239.0.0.1 ","name":"multi"},
                            {"protocol":"udp","port":"5600","name":"raw"}]})")
        << QJsonObject()
        << QStringList{"multi|rtp://@239.0.0.1:5000", "raw|udp://@10.0.0.5:5600"};
    QTest::newRow("other protocols carry the path, loopback replaced")
        << obj(R"({"video":[{"protocol":"http","port":8080,"video_path":"/mjpeg","address":"127.0.0.1","name":" cam "}]})")
        << QJsonObject() << QStringList{"cam|http://10.0.0.5:8080/mjpeg"};
    // Port 0, a missing protocol and array items that are not objects all yield nothing.
    QTest::newRow("port below 1, empty protocol and non-objects skipped")
        << obj(R"({"video":[{"protocol":"rtsp","port":0},{"port":554},3,"x"]})") << QJsonObject()
        << QStringList();
    // Device streams come first, then manual cameras; a second identical stream and a manual entry
    // giving the same joined string are dropped.
    QTest::newRow("manual cameras follow, duplicates dropped")
        << obj(R"({"video":[{"protocol":"rtsp","port":554,"video_path":"/a","name":"n"},
                            {"protocol":"rtsp","port":554,"video_path":"/a","name":"n"}]})")
        << obj(R"({"manualVideo":[{"type":"rtsp","url":"rtsp://1.2.3.4/x","name":"manual_rtsp"},
                                  {"type":"rtsp","url":"rtsp://10.0.0.5:554/a","name":"n"}]})")
        << QStringList{"n|rtsp://10.0.0.5:554/a", "manual_rtsp|rtsp://1.2.3.4/x"};
    // The list joins label and URL with "|": neither part may add another one.
    QTest::newRow("bar in a stream name or path")
        << obj(R"({"video":[{"protocol":"rtsp","port":554,"video_path":"/a|b","name":"Front|IR"}]})")
        << obj(R"({"manualVideo":[{"type":"rtsp","url":"rtsp://1.2.3.4/x","name":"left|right"}]})")
        << QStringList{QString::fromUtf8("Front\u00a6IR|rtsp://10.0.0.5:554/a%7Cb"),
                       QString::fromUtf8("left\u00a6right|rtsp://1.2.3.4/x")};
    // A video value that is not an array yields an empty list.
    QTest::newRow("video not an array") << obj(R"({"video":{"protocol":"rtsp"}})") << QJsonObject()
                                        << QStringList();
}

void TestVideoInterfaces::build()
{
    QFETCH(QJsonObject, deviceProp);
    QFETCH(QJsonObject, kv);
    QFETCH(QStringList, expected);
    QCOMPARE(buildVideoInterfaces("10.0.0.5", deviceProp, kv), expected);
}

void TestVideoInterfaces::cameraUrl_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");

    // For rtp and udp, surrounding spaces and a leading @ are removed before the scheme is added.
    QTest::newRow("rtp drops the leading @") << "rtp" << "@239.0.0.1:5000" << "rtp://239.0.0.1:5000";
    QTest::newRow("udp drops the leading @") << "udp" << " @239.0.0.1:5000 " << "udp://239.0.0.1:5000";
    QTest::newRow("rtsp address gets the scheme") << "rtsp" << "10.0.0.7:554/live" << "rtsp://10.0.0.7:554/live";
    // Any scheme in the input is replaced by the type, and the same scheme in another case comes
    // out lower-case.
    QTest::newRow("scheme replaced by the type") << "rtsp" << "http://10.0.0.7/live" << "rtsp://10.0.0.7/live";
    QTest::newRow("same scheme, other case, kept") << "http" << "HTTP://10.0.0.7:80/x" << "http://10.0.0.7:80/x";
    QTest::newRow("space in the path, as Qt's tolerant parsing takes it")
        << "rtsp" << "10.0.0.7:554/front cam" << "rtsp://10.0.0.7:554/front%20cam";
    // Blank input, a URL with no host, and a host with a space plus an out-of-range port all give
    // an empty string.
    QTest::newRow("empty") << "rtsp" << "   " << "";
    QTest::newRow("no host") << "rtsp" << "rtsp://" << "";
    QTest::newRow("garbage") << "rtsp" << "rtsp://exa mple:99999" << "";
}

void TestVideoInterfaces::cameraUrl()
{
    QFETCH(QString, type);
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(buildCameraUrl(type, input), expected);
}

void TestVideoInterfaces::uniqueNames()
{
    // Types are trimmed and lower-cased, and " AV1 " yields "av"; av is supported, av1 is not.
    QCOMPARE(normalizeCameraType(" AV1 "), QString("av"));
    QCOMPARE(normalizeCameraType("RTSP"), QString("rtsp"));
    QVERIFY(isSupportedCameraType("av"));
    QVERIFY(!isSupportedCameraType("av1"));

    QJsonArray cams;
    // A blank or taken name becomes manual_<type>, then _2, _3 and so on past names already in the
    // array; a free name is kept, trimmed.
    QCOMPARE(uniqueCameraName("", "rtsp", cams), QString("manual_rtsp"));
    cams.append(QJsonObject{{"name", "manual_rtsp"}});
    QCOMPARE(uniqueCameraName(" ", "rtsp", cams), QString("manual_rtsp_2"));
    cams.append(QJsonObject{{"name", "manual_rtsp_2"}});
    QCOMPARE(uniqueCameraName("manual_rtsp", "rtsp", cams), QString("manual_rtsp_3"));
    QCOMPARE(uniqueCameraName(" front ", "rtsp", cams), QString("front"));

    // labelOf stops at the first bar and urlOf keeps everything after it, later bars included;
    // protocolOf lower-cases the URL scheme and is empty when there is no URL.
    QCOMPARE(labelOf("a|rtsp://x"), QString("a"));
    QCOMPARE(urlOf("a|rtsp://x|y"), QString("rtsp://x|y"));
    QCOMPARE(protocolOf("a|RTSP://x"), QString("rtsp"));
    QCOMPARE(protocolOf("no url"), QString());
}

QTEST_APPLESS_MAIN(TestVideoInterfaces)
#include "tst_videointerfaces.moc"
