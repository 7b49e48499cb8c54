// The bridge client against the simulator's rosbridge on loopback, and its pure rules.
#include "rosbridgeclient.h"
#include "rosbridgeprotocol.h"
#include "rosbridgeserver.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

// Pure matching and parsing rules are tested with no socket. The rest runs against an in-process
// RosBridgeServer on loopback.
class tst_RosBridgeClient : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void filterPatterns_data();
    void filterPatterns();
    void filterFileTable();
    void responsesMatchTheirCallById();
    void requestFrameOnTheWire();
    void nodeAndParameterOperations();
    void backOffSequenceAndOneTimerPerAttempt();
    void disconnectStartsNoTimer();
    void sameUrlIsNotReopened();
    void pendingCallsFailWhenTheConnectionDrops();
    void quickDropsKeepTheBackOffGrowing();
    void failureTextOfAFailedCall();

private:
    static quint16 freePort();
    static bool connectTo(RosBridgeClient &client, const QUrl &url);
    static QTimer *reconnectTimer(RosBridgeClient &client) { return client.findChild<QTimer *>(QStringLiteral("reconnectTimer")); }
};

// Listens on port 0 to get a port chosen by the system and returns it. The server closes when it
// goes out of scope, so nothing listens there and connections are refused.
quint16 tst_RosBridgeClient::freePort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    return s.serverPort();
}

// The spy exists before setRosUrl so an early connected signal is not lost. Returns true if the
// client is already connected or the signal arrives within 10 s.
bool tst_RosBridgeClient::connectTo(RosBridgeClient &client, const QUrl &url)
{
    QSignalSpy connected(&client, &RosBridgeClient::connected);
    client.setRosUrl(url);
    return client.isConnected() || connected.wait(10000);
}

// Rules shown by the rows: "*" is a wildcard at either end, no star means an exact match, matching
// is case-sensitive, and lowercase "all" matches every name.
void tst_RosBridgeClient::filterPatterns_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::newRow("prefix matches") << "camera" << "cam*" << true;
    QTest::newRow("prefix is not a substring") << "my_cam" << "cam*" << false;
    QTest::newRow("suffix") << "my_cam" << "*cam" << true;
    QTest::newRow("suffix is not a prefix") << "camera" << "*cam" << false;
    QTest::newRow("substring") << "webcam_1" << "*cam*" << true;
    QTest::newRow("no stars is exact") << "camera" << "cam" << false;
    QTest::newRow("case-sensitive") << "cam" << "Cam" << false;
    QTest::newRow("star matches all") << "/x/y" << "*" << true;
    QTest::newRow("all matches all") << "/x/y" << "all" << true;
    QTest::newRow("All is a plain name") << "/x/y" << "All" << false;
    // The two stars leave an empty middle, so any name matches.
    QTest::newRow("two stars match all") << "x" << "**" << true;
}

void tst_RosBridgeClient::filterPatterns()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(RosBridgeClient::matchesFilterPattern(name, pattern), matches);
}

void tst_RosBridgeClient::filterFileTable()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("filter_config.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Keys are node patterns and values are parameter pattern lists. The "*" key applies to every
    // node, and "ignored" has no list at all.
    f.write(R"({"/camera0/camera_driver": ["*"], "/gimbal*": ["*", "speed"], "*": ["use_sim_time"],
               "/odd": [1, "x*"], "ignored": 3})");
    f.close();

    RosBridgeClient client;
    client.setFilterConfigFile(path);
    // A node whose only pattern is "*" is hidden as a whole.
    QVERIFY(client.isNodeFiltered(QStringLiteral("/camera0/camera_driver")));
    // "*" with a second pattern hides no node, but every parameter of the node.
    QVERIFY(!client.isNodeFiltered(QStringLiteral("/gimbal_controller")));
    QVERIFY(client.isParamFiltered(QStringLiteral("/gimbal_controller"), QStringLiteral("mode")));
    // The "*" key hides use_sim_time on any node, here /rosapi, while its other parameters stay
    // visible.
    QVERIFY(client.isParamFiltered(QStringLiteral("/rosapi"), QStringLiteral("use_sim_time")));
    QVERIFY(!client.isParamFiltered(QStringLiteral("/rosapi"), QStringLiteral("topics_glob")));
    // A number becomes an empty pattern; the string beside it still counts.
    QVERIFY(client.isParamFiltered(QStringLiteral("/odd"), QStringLiteral("xyz")));
    QVERIFY(!client.isParamFiltered(QStringLiteral("/odd"), QStringLiteral("abc")));

    // Malformed, then missing: the table empties silently.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{\"/camera0/camera_driver\": [\"*\"");
    f.close();
    // Rereads the same path; the parse error clears the earlier entries instead of keeping them.
    client.reloadFilterConfig();
    QVERIFY(!client.isNodeFiltered(QStringLiteral("/camera0/camera_driver")));
    // Switching to a file that does not exist clears the table as well.
    client.setFilterConfigFile(dir.filePath(QStringLiteral("missing.json")));
    QVERIFY(!client.isParamFiltered(QStringLiteral("/rosapi"), QStringLiteral("use_sim_time")));
}

// Calls made while unconnected stay pending; responses are fed as frames.
void tst_RosBridgeClient::responsesMatchTheirCallById()
{
    RosBridgeClient client;
    QList<QPair<QString, QJsonObject>> completions;
    // Builds a callback that appends "who:ok" or "who:failed" with the values received;
    // completions outlives every callback.
    auto record = [&](const char *who) {
        return [&completions, who](const QJsonObject &values, bool ok) {
            completions.append({QLatin1String(who) + (ok ? QLatin1String(":ok") : QLatin1String(":failed")), values});
        };
    };
    // Ids are decimal strings counting from 1 on each client and are returned by callService.
    QCOMPARE(client.callService(QStringLiteral("/a"), {}, record("first")), QStringLiteral("1"));
    QCOMPARE(client.callService(QStringLiteral("/b"), {}, record("second")), QStringLiteral("2"));
    QCOMPARE(client.callService(QStringLiteral("/c"), {}, record("third")), QStringLiteral("3"));

    // Trace: "2" completes second:ok with x=2, "99" matches nothing, numeric 1 does not match "1",
    // "1" without result fails first, the repeated "2" is already done, a status frame completes
    // nothing, and bad JSON is dropped. That leaves 2 completions with "3" pending.
    client.onTextMessage(QStringLiteral(R"({"op":"service_response","id":"2","result":true,"values":{"x":2}})"));
    client.onTextMessage(QStringLiteral(R"({"op":"service_response","id":"99","result":true,"values":{}})"));
    client.onTextMessage(QStringLiteral(R"({"op":"service_response","id":1,"result":true,"values":{}})"));
    client.onTextMessage(QStringLiteral(R"({"op":"service_response","id":"1","values":"not an object"})"));
    client.onTextMessage(QStringLiteral(R"({"op":"service_response","id":"2","result":true,"values":{"x":3}})"));
    client.onTextMessage(QStringLiteral(R"({"op":"status","id":"3","level":"error"})"));
    client.onTextMessage(QStringLiteral("not json"));

    QCOMPARE(completions.size(), 2);
    QCOMPARE(completions.at(0).first, QStringLiteral("second:ok"));
    QCOMPARE(completions.at(0).second.value(QLatin1String("x")).toInt(), 2);
    // No "result" counts as a failure; a "values" that is no object arrives empty.
    QCOMPARE(completions.at(1).first, QStringLiteral("first:failed"));
    QVERIFY(completions.at(1).second.isEmpty());
    QCOMPARE(client.pendingCount(), 1);
}

void tst_RosBridgeClient::requestFrameOnTheWire()
{
    // Default options; port 0 lets the system choose one and url() reports it.
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosBridgeClient client;
    QVERIFY(connectTo(client, server.url()));
    bool done = false;
    client.callService(QStringLiteral("/rosapi/service_type"), QJsonObject{{QStringLiteral("service"), QStringLiteral("/x")}},
                       [&](const QJsonObject &, bool) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    // The frame must hold exactly these four keys; the id is "1" because this is the client's
    // first call.
    const QJsonObject expected{{QStringLiteral("op"), QStringLiteral("call_service")},
                               {QStringLiteral("id"), QStringLiteral("1")},
                               {QStringLiteral("service"), QStringLiteral("/rosapi/service_type")},
                               {QStringLiteral("args"), QJsonObject{{QStringLiteral("service"), QStringLiteral("/x")}}}};
    QCOMPARE(server.receivedCalls().value(0), expected);

    // Names and arguments with characters JSON must escape arrive intact.
    const QString odd = QStringLiteral("/we\"ird\\name\n\x01/é");
    done = false;
    client.callService(odd, QJsonObject{{odd, odd}}, [&](const QJsonObject &, bool) { done = true; });
    QTRY_VERIFY_WITH_TIMEOUT(done, 10000);
    QCOMPARE(server.receivedCalls().value(1).value(QLatin1String("service")).toString(), odd);
    QCOMPARE(server.receivedCalls().value(1).value(QLatin1String("args")).toObject(), (QJsonObject{{odd, odd}}));
}

void tst_RosBridgeClient::nodeAndParameterOperations()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    QFile filter(dir.filePath(QStringLiteral("filter.json")));
    QVERIFY(filter.open(QIODevice::WriteOnly));
    // Hides the bridge's own node from the node list.
    filter.write(R"({"/rosbridge_websocket": ["all"]})");
    filter.close();

    RosBridgeClient client;
    client.setFilterConfigFile(filter.fileName());
    QVERIFY(connectTo(client, server.url()));

    QStringList nodes;
    QStringList names;
    QJsonArray values, descriptors, results;
    bool failedOk = true;
    int answers = 0;
    // Six requests are queued back to back. The first five add 1 only on success and the last
    // always adds 1, so 6 means every request answered and the first five succeeded.
    client.listNodes([&](const QStringList &n, bool ok) { nodes = n; answers += ok; });
    const QString driver = QStringLiteral("/camera0/camera_driver");
    client.listNodeParameters(driver, [&](const QStringList &n, bool ok) { names = n; answers += ok; });
    // "nothing" is not a parameter, so its value comes back with type 0.
    const QStringList asked{QStringLiteral("exposure_us"), QStringLiteral("gain_db"), QStringLiteral("nothing")};
    client.getNodeParameters(driver, asked, [&](const QJsonArray &a, bool ok) { values = a; answers += ok; });
    client.describeNodeParameters(driver, asked, [&](const QJsonArray &a, bool ok) { descriptors = a; answers += ok; });
    // In ROS 2 parameter type numbering, 3 is double and 4 is string. The write to serial_number
    // is expected to be refused as read-only.
    const QJsonArray writes{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("gain_db")},
                    {QStringLiteral("value"), QJsonObject{{QStringLiteral("type"), 3}, {QStringLiteral("double_value"), 12.0}}}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("serial_number")},
                    {QStringLiteral("value"), QJsonObject{{QStringLiteral("type"), 4}, {QStringLiteral("string_value"), QStringLiteral("x")}}}}};
    client.setNodeParameters(driver, writes, [&](const QJsonArray &a, bool ok) { results = a; answers += ok; });
    client.listNodeParameters(QStringLiteral("/no_such_node"), [&](const QStringList &n, bool ok) {
        // Stays true if the unknown node gave success or any names; false means a clean failure.
        failedOk = ok || !n.isEmpty();
        ++answers;
    });
    QTRY_COMPARE_WITH_TIMEOUT(answers, 6, 10000);

    QVERIFY(nodes.contains(driver));
    QVERIFY(nodes.contains(QStringLiteral("/gimbal_controller")));
    QVERIFY(!nodes.contains(QStringLiteral("/rosbridge_websocket")));
    QVERIFY(names.contains(QStringLiteral("exposure_us")));
    QCOMPARE(values.size(), 3);
    QCOMPARE(values.at(0)[QLatin1String("integer_value")].toInt(), 8000);
    QCOMPARE(values.at(2)[QLatin1String("type")].toInt(), 0);
    QCOMPARE(descriptors.at(1)[QLatin1String("type")].toInt(), 3);
    QCOMPARE(results.size(), 2);
    QVERIFY(results.at(0)[QLatin1String("successful")].toBool());
    QVERIFY(!results.at(1)[QLatin1String("successful")].toBool());
    QVERIFY(results.at(1)[QLatin1String("reason")].toString().contains(QLatin1String("read-only")));
    QVERIFY(!failedOk);
    // The accepted write changed the server's parameter graph itself.
    QCOMPARE(server.graph().parameterValue(driver, QStringLiteral("gain_db")).toDouble(), 12.0);
}

void tst_RosBridgeClient::backOffSequenceAndOneTimerPerAttempt()
{
    // Nothing listens on this port, so every attempt is refused.
    const quint16 port = freePort();
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);

    RosBridgeClient client;
    // The timer is found as a child object named "reconnectTimer".
    QTimer *timer = reconnectTimer(client);
    QVERIFY(timer);
    QSignalSpy errors(&client, &RosBridgeClient::errorOccurred);
    client.setRosUrl(url);
    QList<int> waits;
    for (int attempt = 0; attempt < 6; ++attempt) {
        QTRY_COMPARE_WITH_TIMEOUT(errors.count(), attempt + 1, 10000);
        QVERIFY(timer->isActive());
        waits.append(timer->interval());
        if (attempt == 0) {
            // The same failed attempt reported again: still one timer, and the delay moves once.
            client.onSocketError(QAbstractSocket::ConnectionRefusedError);
            client.onSocketDisconnected();
            errors.removeLast();
            QVERIFY(timer->isActive());
            QCOMPARE(timer->interval(), 500);
        }
        // A zero interval fires on the next event loop pass, so each attempt runs at once.
        timer->start(0); // expire now instead of waiting
    }
    // Trace: the delay starts at 500 ms, doubles to 1000, 2000 and 4000, then stays at a 5000 ms
    // cap.
    QCOMPARE(waits, (QList<int>{500, 1000, 2000, 4000, 5000, 5000}));

    // A connection that drops at once does not reset the back-off (quickDropsKeepTheBackOffGrowing).
    RosBridgeServer server({});
    // A server now listens on the same port, so the next attempt connects.
    QVERIFY(server.listen(QHostAddress::LocalHost, port));
    QSignalSpy connected(&client, &RosBridgeClient::connected);
    QVERIFY(connected.wait(10000)); // the attempt the last start(0) fires
    server.dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(timer->isActive(), 10000);
    // The drop came right after connecting, so the delay stays at the 5000 ms cap instead of going
    // back to 500.
    QCOMPARE(timer->interval(), 5000);
}

// A bridge that accepts and then drops at once is retried ever more slowly, not twice a
// second; a connection that stayed up resets the back-off when it drops.
void tst_RosBridgeClient::quickDropsKeepTheBackOffGrowing()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosBridgeClient client;
    // With the default, a connection that drops within 5000 ms counts as quick.
    QCOMPARE(client.stableConnectionMs(), 5000);
    QTimer *timer = reconnectTimer(client);
    QSignalSpy connected(&client, &RosBridgeClient::connected);
    client.setRosUrl(server.url());
    QList<int> waits;
    for (int drop = 0; drop < 4; ++drop) {
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), drop + 1, 10000);
        server.dropConnections();
        QTRY_VERIFY_WITH_TIMEOUT(timer->isActive(), 10000);
        waits.append(timer->interval());
        timer->start(0);
    }
    // Four quick drops: the delay doubles each time from 500 ms.
    QCOMPARE(waits, (QList<int>{500, 1000, 2000, 4000}));
    // A lower threshold and a 200 ms wait make the fifth connection stable, so its drop resets the
    // delay to 500.
    client.setStableConnectionMs(100);
    // The fifth connection comes from the start(0) issued in the last pass of the loop.
    QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 5, 10000);
    QTest::qWait(200);
    server.dropConnections();
    QTRY_VERIFY_WITH_TIMEOUT(timer->isActive(), 10000);
    QCOMPARE(timer->interval(), 500);
}

// rosbridge explains a failed call with text in "values": the caller can read it.
void tst_RosBridgeClient::failureTextOfAFailedCall()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosBridgeClient client;
    QVERIFY(connectTo(client, server.url()));
    QString text;
    bool answered = false;
    client.callService(QStringLiteral("/no/service"), {}, [&](const QJsonObject &values, bool ok) {
        answered = true;
        QVERIFY(!ok);
        QVERIFY(values.isEmpty());
        // Read inside the callback: the text is set only while the failing callback runs and is
        // empty afterwards.
        text = client.callFailureText();
    });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
    QCOMPARE(text, QStringLiteral("Service /no/service does not exist"));
    QVERIFY(client.callFailureText().isEmpty());
    // When "values" is an object, no failure text is taken from it.
    RosBridgeProtocol::Incoming in = RosBridgeProtocol::parse(QStringLiteral(R"({"op":"service_response","id":"1","values":{"a":1},"result":true})"));
    QVERIFY(in.valuesText.isEmpty());
}

void tst_RosBridgeClient::disconnectStartsNoTimer()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosBridgeClient client;
    QVERIFY(connectTo(client, server.url()));
    QSignalSpy closed(&client, &RosBridgeClient::closed);
    // A deliberate disconnect emits closed but must not schedule a reconnect.
    client.disconnectFromBridge();
    QTRY_COMPARE_WITH_TIMEOUT(closed.count(), 1, 10000);
    // Lets queued handlers run before the timer is checked.
    QCoreApplication::processEvents();
    QVERIFY(!reconnectTimer(client)->isActive());
    QVERIFY(!client.isConnected());
}

void tst_RosBridgeClient::sameUrlIsNotReopened()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosBridgeClient client;
    // Asking to connect while connecting, asking again once connected, and setting the same URL
    // again must all reuse one connection: the server counts one and closed never fires.
    client.setRosUrl(server.url());
    client.connectToBridge(); // still connecting
    QVERIFY(connectTo(client, server.url()));
    QSignalSpy closed(&client, &RosBridgeClient::closed);
    client.connectToBridge(); // connected
    client.setRosUrl(server.url());
    bool answered = false;
    client.listNodes([&](const QStringList &, bool ok) { answered = ok; });
    QTRY_VERIFY_WITH_TIMEOUT(answered, 10000);
    QCOMPARE(server.connectionCount(), 1);
    QCOMPARE(closed.count(), 0);
}

// A dropped connection can never carry an answer: the calls still pending fail at once.
void tst_RosBridgeClient::pendingCallsFailWhenTheConnectionDrops()
{
    RosBridgeServer::Options options;
    // Calls to this service get no response, so they stay pending until the connection drops.
    options.neverAnswer = {QStringLiteral("/camera0/AlgoManager/get_config")};
    RosBridgeServer server(options);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosBridgeClient client;
    QVERIFY(connectTo(client, server.url()));

    QStringList order;
    // When this callback runs on failure it issues listNodes, and that request is the one still
    // pending at the end.
    client.callService(QStringLiteral("/camera0/AlgoManager/get_config"), {}, [&](const QJsonObject &, bool ok) {
        order.append(ok ? QStringLiteral("first:ok") : QStringLiteral("first:failed"));
        // A request made from a failing callback is written, and fails later like any other.
        client.listNodes({});
    });
    // No callback, so it never appears in order.
    client.getNodeParameters(QStringLiteral("/camera0/AlgoManager"), {QStringLiteral("x")}, {});
    client.callService(QStringLiteral("/camera0/AlgoManager/get_config"), {}, [&](const QJsonObject &, bool ok) {
        order.append(ok ? QStringLiteral("second:ok") : QStringLiteral("second:failed"));
    });
    // All three calls reach the server before the drop, so each of them is pending when it
    // happens.
    QTRY_COMPARE_WITH_TIMEOUT(server.callCount(), 3, 10000);
    QSignalSpy closed(&client, &RosBridgeClient::closed);
    server.dropConnections();
    QVERIFY(closed.wait(10000));
    // The callbacks fail in the order the calls were made.
    QCOMPARE(order, (QStringList{QStringLiteral("first:failed"), QStringLiteral("second:failed")}));
    QCOMPARE(client.pendingCount(), 1); // the request written from inside the callback
}

QTEST_GUILESS_MAIN(tst_RosBridgeClient)
#include "tst_rosbridgeclient.moc"
