/*
 * Tests the datagram helpers on byte arrays alone, with no sockets, hence the appless main.
 * parseDatagram turns a payload into a map of upper-cased header names plus FIRST-LINE and a
 * computed TYPE. buildSearch writes the M-SEARCH request and passesFilter checks a header for a
 * vendor token. BeaconDatagram::extractObject pulls one JSON object out of surrounding text. Each
 * data table lists inputs with their expected results, and the matching slot checks every row.
 */
#include "beacondatagram.h"
#include "ssdpdatagram.h"

#include <QJsonObject>
#include <QTest>

using Headers = QMap<QString, QString>;

class TestSsdpDatagram : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void parse_data();
    void parse();
    void emptyPayloadGivesEmptyMap();
    void searchRequest();
    void filter_data();
    void filter();
    void beacon_data();
    void beacon();
};

// The rows show header names upper-cased and values trimmed. TYPE is RESPONSE for a status line in
// any case, NOTIFY or M-SEARCH only for a full request line, else UNKNOWN. LF-only line endings
// are accepted. Lines without a colon or with a blank value are skipped. Only the first colon
// splits, and space before it stays in the key. A later duplicate wins, and a sent TYPE header is
// overwritten by the computed one.
void TestSsdpDatagram::parse_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<Headers>("expected"); // only the keys listed are checked
    QTest::addColumn<QStringList>("absent");

    QTest::newRow("response with lower-case name, spaces around the value")
        << QByteArray("HTTP/1.1 200 OK\r\nlocation:  http://10.0.0.1:80/x \r\nUSN: uuid:a::b\r\n\r\n")
        << Headers{{"FIRST-LINE", "HTTP/1.1 200 OK"}, {"TYPE", "RESPONSE"}, {"LOCATION", "http://10.0.0.1:80/x"},
                   {"USN", "uuid:a::b"}}
        << QStringList();
    QTest::newRow("lower-case status line is still a response")
        << QByteArray("http/1.1 200 OK\r\n\r\n") << Headers{{"TYPE", "RESPONSE"}} << QStringList();
    QTest::newRow("notify request line")
        << QByteArray("NOTIFY * HTTP/1.1\nNTS: ssdp:alive\n") << Headers{{"TYPE", "NOTIFY"}, {"NTS", "ssdp:alive"}}
        << QStringList();
    QTest::newRow("the word NOTIFY alone is unknown") << QByteArray("NOTIFY\r\n") << Headers{{"TYPE", "UNKNOWN"}} << QStringList();
    QTest::newRow("m-search") << QByteArray("m-search * HTTP/1.1\r\nST: ssdp:all\r\n")
                              << Headers{{"TYPE", "M-SEARCH"}, {"ST", "ssdp:all"}} << QStringList();
    QTest::newRow("lines without colon or value are ignored")
        << QByteArray("HTTP/1.1 200 OK\r\nnocolon\r\nEMPTY:\r\nEMPTY2:   \r\nX: 1\r\n")
        << Headers{{"X", "1"}} << QStringList{"NOCOLON", "EMPTY", "EMPTY2"};
    QTest::newRow("space before the colon stays in the key")
        << QByteArray("HTTP/1.1 200 OK\r\nServer : a\r\n") << Headers{{"SERVER ", "a"}} << QStringList{"SERVER"};
    QTest::newRow("later header replaces earlier, TYPE header replaced")
        << QByteArray("HTTP/1.1 200 OK\r\nA: 1\r\nA: 2\r\nTYPE: mine\r\n") << Headers{{"A", "2"}, {"TYPE", "RESPONSE"}}
        << QStringList();
    QTest::newRow("value with colons") << QByteArray("X\r\nLOCATION: http://h:1/a:b\r\n")
                                       << Headers{{"LOCATION", "http://h:1/a:b"}, {"FIRST-LINE", "X"}} << QStringList();
    QTest::newRow("binary junk") << QByteArray("\x00\xff\x01:\x02\n\xfe", 7) << Headers{{"TYPE", "UNKNOWN"}} << QStringList();
}

// Only the listed keys are compared, with "<missing>" as the default so an absent key fails with a
// readable value.
void TestSsdpDatagram::parse()
{
    QFETCH(QByteArray, payload);
    QFETCH(Headers, expected);
    QFETCH(QStringList, absent);
    const Headers map = SsdpDatagram::parseDatagram(payload);
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(map.value(it.key(), QStringLiteral("<missing>")), it.value());
    for (const QString &key : absent)
        QVERIFY2(!map.contains(key), qPrintable(key));
}

void TestSsdpDatagram::emptyPayloadGivesEmptyMap()
{
    // Unlike the binary junk row, which still yields TYPE UNKNOWN, an empty payload gives no
    // entries at all.
    QVERIFY(SsdpDatagram::parseDatagram(QByteArray()).isEmpty());
}

void TestSsdpDatagram::searchRequest()
{
    // MX 9 is written as 5 and MX 0 as 1, so the value is kept within 1 to 5. A non-ASCII target
    // still parses back as M-SEARCH, and MAN keeps its quotes.
    QCOMPARE(SsdpDatagram::buildSearch(QStringLiteral("ssdp:all"), 9),
             QByteArray("M-SEARCH * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\nMAN: \"ssdp:discover\"\r\nMX: 5\r\n"
                        "ST: ssdp:all\r\nUSER-AGENT: Aerodeck\r\n\r\n"));
    QVERIFY(SsdpDatagram::buildSearch(QStringLiteral("x"), 0).contains("\r\nMX: 1\r\n"));
    const Headers parsed = SsdpDatagram::parseDatagram(SsdpDatagram::buildSearch(QStringLiteral("ssdp:é"), 2));
    QCOMPARE(parsed.value("TYPE"), QStringLiteral("M-SEARCH"));
    QCOMPARE(parsed.value("MAN"), QStringLiteral("\"ssdp:discover\""));
}

// The token is matched without case anywhere in the named header. A missing or empty header fails.
void TestSsdpDatagram::filter_data()
{
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<bool>("passes");
    QTest::newRow("token in lower case among other words") << Headers{{"SERVER", "Linux UPnP/1.0 orlim soft/2"}} << true;
    QTest::newRow("no SERVER header") << Headers{{"USN", "x"}} << false;
    QTest::newRow("empty SERVER value") << Headers{{"SERVER", ""}} << false;
    QTest::newRow("other vendor") << Headers{{"SERVER", "Linux UPnP/1.0 Other/1"}} << false;
}

void TestSsdpDatagram::filter()
{
    QFETCH(Headers, headers);
    QFETCH(bool, passes);
    QCOMPARE(SsdpDatagram::passesFilter(headers, QStringLiteral("SERVER"), QStringLiteral("ORLIM SOFT")), passes);
    // An empty header name lets every row through, whatever its headers.
    QVERIFY(SsdpDatagram::passesFilter(headers, QString(), QStringLiteral("ORLIM SOFT")));
}

// Extraction fails with no braces, with a closing brace before the opening one, with invalid JSON
// between them, or with two objects in one payload. An object inside an array is still found,
// because only the braces are looked at.
void TestSsdpDatagram::beacon_data()
{
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("usn"); // empty: dropped
    QTest::newRow("plain object") << QByteArray(R"({"usn":"a"})") << "a";
    QTest::newRow("text prefix, trailer and NUL") << QByteArray("BEACON {\"usn\":\"b\"} end\0", 22) << "b";
    QTest::newRow("object inside an array: only the braces count") << QByteArray(R"([{"usn":"c"}])") << "c";
    QTest::newRow("bare array") << QByteArray("[1,2]") << "";
    QTest::newRow("text without braces") << QByteArray("hello") << "";
    QTest::newRow("closing before opening") << QByteArray("} x {") << "";
    QTest::newRow("invalid json inside braces") << QByteArray("{usn: a}") << "";
    QTest::newRow("two objects") << QByteArray(R"({"usn":"a"} {"usn":"b"})") << "";
    QTest::newRow("empty") << QByteArray() << "";
}

void TestSsdpDatagram::beacon()
{
    QFETCH(QByteArray, payload);
    QFETCH(QString, usn);
    QJsonObject obj;
    const bool ok = BeaconDatagram::extractObject(payload, &obj);
    // An empty usn column means extraction must fail; a non-empty one means it succeeds and yields
    // that usn.
    QCOMPARE(ok, !usn.isEmpty());
    if (ok)
        QCOMPARE(obj.value("usn").toString(), usn);
}

QTEST_APPLESS_MAIN(TestSsdpDatagram)
#include "tst_ssdpdatagram.moc"
