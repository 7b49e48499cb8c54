// The parameter catalogue: value conversions, and scans and writes against the simulated
// rosbridge (in process, and as an orlim-devsim process that is killed and restarted).
#include "rosbridgeserver.h"
#include "rosparamcatalogue.h"
#include "rosparamvalue.h"

#include <QJsonDocument>
#include <QProcess>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>
#include <limits>

// The first group tests RosParamValue's conversions without any network. The rest drive a
// RosParamCatalogue against RosBridgeServer in this process, or against an orlim-devsim process.
class tst_RosParamCatalogue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void typeStrings();
    void valueObjectToVariant_data();
    void valueObjectToVariant();
    void variantToValueObject_data();
    void variantToValueObject();
    void fullNamesSplitIntoNodeAndName_data();
    void fullNamesSplitIntoNodeAndName();

    void fullScanWriteAndReread();
    void queuedWritesGoOneRequestPerNode();
    void refusedWritesAreReportedWithTheirReason();
    void filteredParametersContributeNothing();
    void restartedScanCountsEachParameterOnce();
    void largeGraphScannedThroughTheWindow();
    void bridgeKilledMidScanGivesAFreshCompleteScan();
    void nanSentAsNull();
    void bridgeValuesReadExactly();
    void silentNodeEndsTheScan();
    void setToASilentNodeIsRefused();

private:
    // Ground truth for scan counts: asks the simulated graph directly, without going through the
    // network, for each node's list_parameters names and adds them up.
    static int parameterCount(RosSimGraph &graph);
    // Starts a scan and waits up to 20 s for the first scanFinished; the result is that signal's
    // first argument, the success flag.
    static bool scan(RosParamCatalogue &catalogue, const QUrl &url);
};

int tst_RosParamCatalogue::parameterCount(RosSimGraph &graph)
{
    int count = 0;
    for (const QString &node : graph.nodes())
        count += int(graph.call(node + QLatin1String("/list_parameters"), {}).values[QLatin1String("result")][QLatin1String("names")].toArray().size());
    return count;
}

bool tst_RosParamCatalogue::scan(RosParamCatalogue &catalogue, const QUrl &url)
{
    // The spy is created before the scan starts, so an emission during the call is not missed.
    QSignalSpy finished(&catalogue, &RosParamCatalogue::scanFinished);
    // An unchanged URL gets an explicit refresh; a new one is set with setRosUrl.
    if (catalogue.rosUrl() == url)
        catalogue.refresh();
    else
        catalogue.setRosUrl(url);
    return finished.wait(20000) && finished.first().first().toBool();
}

void tst_RosParamCatalogue::typeStrings()
{
    // Codes 5 to 9, every array kind, share the name "list". Code 10 and -1, outside the known
    // types, give "null".
    const QStringList expected{"null", "bool", "int", "double", "string", "list", "list", "list", "list", "list", "null"};
    for (int type = 0; type <= 10; ++type)
        QCOMPARE(RosParamValue::typeName(type), expected.at(type));
    QCOMPARE(RosParamValue::typeName(-1), QStringLiteral("null"));
}

void tst_RosParamCatalogue::valueObjectToVariant_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QVariant>("expected");
    QTest::newRow("bool") << QByteArray(R"({"type":1,"bool_value":true})") << QVariant(true);
    // integer_value 7.9 comes back as qint64 7, truncated rather than rounded.
    QTest::newRow("integer truncated to int64") << QByteArray(R"({"type":2,"integer_value":7.9})") << QVariant(qint64(7));
    QTest::newRow("double") << QByteArray(R"({"type":3,"double_value":2.5})") << QVariant(2.5);
    QTest::newRow("string") << QByteArray(R"({"type":4,"string_value":"NV12"})") << QVariant(QStringLiteral("NV12"));
    // Byte array elements must be qint32 while integer arrays hold qint64; valueObjectToVariant
    // checks each element's type.
    QTest::newRow("bytes are int32") << QByteArray(R"({"type":5,"byte_array_value":[0,255]})")
                                     << QVariant(QVariantList{qint32(0), qint32(255)});
    QTest::newRow("bool array") << QByteArray(R"({"type":6,"bool_array_value":[true,false]})")
                                << QVariant(QVariantList{true, false});
    QTest::newRow("integer array") << QByteArray(R"({"type":7,"integer_array_value":[1,2]})")
                                   << QVariant(QVariantList{qint64(1), qint64(2)});
    QTest::newRow("double array") << QByteArray(R"({"type":8,"double_array_value":[0.5]})") << QVariant(QVariantList{0.5});
    QTest::newRow("string array") << QByteArray(R"({"type":9,"string_array_value":["a","b"]})")
                                  << QVariant(QVariantList{QStringLiteral("a"), QStringLiteral("b")});
    // Type 0 gives an invalid QVariant even when a value field is present.
    QTest::newRow("not set") << QByteArray(R"({"type":0,"integer_value":3})") << QVariant();
    QTest::newRow("unknown type") << QByteArray(R"({"type":12})") << QVariant();
    // A string where a number belongs gives qint64 0, not a parsed 12.
    QTest::newRow("field of another type") << QByteArray(R"({"type":2,"integer_value":"12"})") << QVariant(qint64(0));
    // What rosbridge sends: uint8[] as base64 text, 64-bit integers beyond a double's 53 bits.
    QTest::newRow("bytes as base64") << QByteArray(R"({"type":5,"byte_array_value":"AED/"})")
                                     << QVariant(QVariantList{qint32(0), qint32(64), qint32(255)});
    // Text that is not valid base64 gives an empty list, not an invalid QVariant.
    QTest::newRow("bytes, bad base64") << QByteArray(R"({"type":5,"byte_array_value":"A*=="})") << QVariant(QVariantList{});
    // 2^53+1 has no exact double, so the expected value proves the integer is read from the JSON
    // text and not through a double.
    QTest::newRow("integer 2^53+1") << QByteArray(R"({"type":2,"integer_value":9007199254740993})")
                                    << QVariant(qint64(9007199254740993LL));
    // The most negative qint64 must also survive exactly.
    QTest::newRow("integer array beyond 2^53") << QByteArray(R"({"type":7,"integer_array_value":[-9223372036854775808,9007199254740993]})")
                                               << QVariant(QVariantList{std::numeric_limits<qint64>::min(), qint64(9007199254740993LL)});
}

void tst_RosParamCatalogue::valueObjectToVariant()
{
    QFETCH(QByteArray, json);
    QFETCH(QVariant, expected);
    // A value object whose JSON does not parse becomes an empty object, which takes the "unknown
    // type" path.
    const QVariant v = RosParamValue::toVariant(QJsonDocument::fromJson(json).object());
    QCOMPARE(v, expected);
    // QVariant equality compares numbers across types, so the meta types are checked as well, or
    // for example an int in place of a qint64 would pass.
    QCOMPARE(v.metaType(), expected.metaType());
    // For lists the element types are checked too; sizes were already made equal by the comparison
    // above.
    if (expected.metaType().id() == QMetaType::QVariantList) {
        const QVariantList got = v.toList();
        const QVariantList want = expected.toList();
        for (qsizetype i = 0; i < want.size(); ++i)
            QCOMPARE(got.at(i).metaType(), want.at(i).metaType());
    }
}

void tst_RosParamCatalogue::variantToValueObject_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("bool") << QVariant(true) << QByteArray(R"({"type":1,"bool_value":true})");
    QTest::newRow("double") << QVariant(1.5) << QByteArray(R"({"type":3,"double_value":1.5})");
    // A string of digits is never turned into a number.
    QTest::newRow("string stays a string") << QVariant(QStringLiteral("500")) << QByteArray(R"({"type":4,"string_value":"500"})");
    QTest::newRow("int") << QVariant(42) << QByteArray(R"({"type":2,"integer_value":42})");
    QTest::newRow("int64") << QVariant(qint64(1) << 40) << QByteArray(R"({"type":2,"integer_value":1099511627776})");
    QTest::newRow("unsigned") << QVariant(7u) << QByteArray(R"({"type":2,"integer_value":7})");
    // A float goes out as an integer: 2.25 is written as 2.
    QTest::newRow("float is written as an integer") << QVariant(2.25f) << QByteArray(R"({"type":2,"integer_value":2})");
    QTest::newRow("string list") << QVariant(QStringList{"a", "b"}) << QByteArray(R"({"type":9,"string_array_value":["a","b"]})");
    // An empty list becomes an empty string array.
    QTest::newRow("empty list") << QVariant(QVariantList{}) << QByteArray(R"({"type":9,"string_array_value":[]})");
    // The first element chooses the array type and the rest are converted to it: 2 becomes true
    // and 0 becomes false.
    QTest::newRow("first bool decides") << QVariant(QVariantList{true, 2, 0})
                                        << QByteArray(R"({"type":6,"bool_array_value":[true,true,false]})");
    // The integer 2 is written into the double array.
    QTest::newRow("first double decides") << QVariant(QVariantList{1.5, 2})
                                          << QByteArray(R"({"type":8,"double_array_value":[1.5,2]})");
    QTest::newRow("integers") << QVariant(QVariantList{1, qint64(2)})
                              << QByteArray(R"({"type":7,"integer_array_value":[1,2]})");
    // After a first string, 1 is written as the text "1".
    QTest::newRow("first string decides") << QVariant(QVariantList{QStringLiteral("a"), 1})
                                          << QByteArray(R"({"type":9,"string_array_value":["a","1"]})");
    // A map and an invalid QVariant fit no parameter type and give an empty object.
    QTest::newRow("map fits nothing") << QVariant(QVariantMap{{"a", 1}}) << QByteArray("{}");
    QTest::newRow("invalid fits nothing") << QVariant() << QByteArray("{}");
}

void tst_RosParamCatalogue::variantToValueObject()
{
    QFETCH(QVariant, value);
    QFETCH(QByteArray, expected);
    QCOMPARE(RosParamValue::toValueObject(value), QJsonDocument::fromJson(expected).object());
}

void tst_RosParamCatalogue::fullNamesSplitIntoNodeAndName_data()
{
    QTest::addColumn<QString>("fullName");
    QTest::addColumn<QString>("node");
    QTest::addColumn<QString>("name");
    QTest::newRow("namespaced node") << "/camera0/camera_driver/gain_db" << "/camera0/camera_driver" << "gain_db";
    QTest::newRow("dotted name") << "/gimbal_controller/pid.pan" << "/gimbal_controller" << "pid.pan";
    // A name with no node part, with or without a leading slash, belongs to the node "/".
    QTest::newRow("slash first") << "/speed" << "/" << "speed";
    QTest::newRow("no slash") << "speed" << "/" << "speed";
}

void tst_RosParamCatalogue::fullNamesSplitIntoNodeAndName()
{
    QFETCH(QString, fullName);
    QFETCH(QString, node);
    QFETCH(QString, name);
    QString gotNode, gotName;
    RosParamValue::splitFullName(fullName, &gotNode, &gotName);
    QCOMPARE(gotNode, node);
    QCOMPARE(gotName, name);
}

void tst_RosParamCatalogue::fullScanWriteAndReread()
{
    // Default options; port 0 lets the system pick a free port, which url() then reports.
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosParamCatalogue catalogue;
    QSignalSpy discovered(&catalogue, &RosParamCatalogue::parameterDiscovered);
    QSignalSpy ready(&catalogue, &RosParamCatalogue::catalogueReady);
    QVERIFY(scan(catalogue, server.url()));

    // Every parameter must be in the catalogue exactly once and announced by exactly one
    // parameterDiscovered.
    const int expected = parameterCount(server.graph());
    QCOMPARE(catalogue.parameters().size(), expected);
    QCOMPARE(discovered.size(), expected);
    // catalogueReady may be emitted more than once during a scan.
    QVERIFY(ready.size() >= 1);
    const auto exposure = catalogue.parameters().value(QStringLiteral("/camera0/camera_driver/exposure_us"));
    QCOMPARE(exposure.node, QStringLiteral("/camera0/camera_driver"));
    QCOMPARE(exposure.name, QStringLiteral("exposure_us"));
    QCOMPARE(exposure.type, QStringLiteral("int"));
    QCOMPARE(exposure.value, QVariant(qint64(8000)));
    QCOMPARE(catalogue.parameters().value(QStringLiteral("/gimbal_controller/axes")).type, QStringLiteral("list"));
    QVERIFY(catalogue.parametersOfNode(QStringLiteral("/gimbal_controller")).contains(QStringLiteral("/gimbal_controller/pid.pan")));
    QVERIFY(catalogue.parametersOfType(QStringLiteral("double")).contains(QStringLiteral("/camera0/camera_driver/gain_db")));
    // The signal carries the registered value type.
    QCOMPARE(discovered.first().at(1).metaType(), QMetaType::fromType<RosParamCatalogue::ParamInfo>());

    QSignalSpy queued(&catalogue, &RosParamCatalogue::parameterQueued);
    QSignalSpy saved(&catalogue, &RosParamCatalogue::parameterSaved);
    // An unknown name is dropped without a parameterQueued signal.
    catalogue.queueParameter(QStringLiteral("/camera0/camera_driver/not_a_parameter"), 1);
    QCOMPARE(queued.size(), 0);
    catalogue.queueParameter(QStringLiteral("/camera0/camera_driver/gain_db"), 12.5);
    catalogue.queueParameter(QStringLiteral("/camera0/camera_driver/exposure_us"), qint64(500));
    catalogue.queueParameter(QStringLiteral("/gimbal_controller/axes"), QStringList{"pan", "tilt"});
    QCOMPARE(queued.size(), 3);
    QVERIFY(catalogue.isDirty());
    // Queuing leaves the catalogue's own values alone.
    QCOMPARE(catalogue.parameters().value(QStringLiteral("/camera0/camera_driver/gain_db")).value, QVariant(6.5));
    // Pending writes clear at once; the saved signals follow when the answers arrive.
    catalogue.savePending();
    QVERIFY(!catalogue.isDirty());
    QCOMPARE(catalogue.pendingCount(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 3, 10000);

    // A second scan reads the values back from the bridge, so these checks see what the device
    // holds, not the queue.
    QVERIFY(scan(catalogue, server.url()));
    QCOMPARE(catalogue.parameters().value(QStringLiteral("/camera0/camera_driver/gain_db")).value, QVariant(12.5));
    QCOMPARE(catalogue.parameters().value(QStringLiteral("/camera0/camera_driver/exposure_us")).value, QVariant(qint64(500)));
    // A QStringList written comes back as a QVariantList of strings.
    QCOMPARE(catalogue.parameters().value(QStringLiteral("/gimbal_controller/axes")).value,
             QVariant(QVariantList{QStringLiteral("pan"), QStringLiteral("tilt")}));
}

void tst_RosParamCatalogue::queuedWritesGoOneRequestPerNode()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosParamCatalogue catalogue;
    QVERIFY(scan(catalogue, server.url()));
    // Counters are reset, so receivedCalls holds only the writes that follow.
    server.resetCounters();
    QSignalSpy saved(&catalogue, &RosParamCatalogue::parameterSaved);
    catalogue.queueParameter(QStringLiteral("/camera0/camera_driver/exposure_us"), 100);
    // Queuing the same name again replaces the value: only 200 is sent, and three names give three
    // saved signals.
    catalogue.queueParameter(QStringLiteral("/camera0/camera_driver/exposure_us"), 200);
    catalogue.queueParameter(QStringLiteral("/camera0/camera_driver/auto_exposure"), false);
    catalogue.queueParameter(QStringLiteral("/gimbal_controller/speed"), 10.0);
    catalogue.savePending();
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 3, 10000);

    // One entry per service called, with the parameters sent in its request.
    QMap<QString, QJsonArray> sets;
    for (const QJsonObject &call : server.receivedCalls())
        sets.insert(call.value(QLatin1String("service")).toString(), call[QLatin1String("args")][QLatin1String("parameters")].toArray());
    // QMap keeps its keys sorted, so the camera node comes before the gimbal. Exactly two
    // set_parameters services must have been called.
    QCOMPARE(sets.keys(), (QStringList{QStringLiteral("/camera0/camera_driver/set_parameters"),
                                       QStringLiteral("/gimbal_controller/set_parameters")}));
    const QJsonArray camera = sets.value(QStringLiteral("/camera0/camera_driver/set_parameters"));
    QCOMPARE(camera.size(), 2);
    for (const QJsonValue &p : camera) {
        if (p[QLatin1String("name")] == QLatin1String("exposure_us"))
            QCOMPARE(p[QLatin1String("value")].toObject(), (QJsonObject{{"type", 2}, {"integer_value", 200}}));
        else
            QCOMPARE(p[QLatin1String("name")].toString(), QStringLiteral("auto_exposure"));
    }
    QCOMPARE(server.graph().parameterValue(QStringLiteral("/camera0/camera_driver"), QStringLiteral("exposure_us")).toInt(), 200);
}

// A write the device refuses is reported with its name and the device's reason, next to
// the ones it accepts from the same request; the pending table still clears at once.
void tst_RosParamCatalogue::refusedWritesAreReportedWithTheirReason()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosParamCatalogue catalogue;
    QVERIFY(scan(catalogue, server.url()));
    QSignalSpy saved(&catalogue, &RosParamCatalogue::parameterSaved);
    QSignalSpy refused(&catalogue, &RosParamCatalogue::parameterRefused);
    const QString driver = QStringLiteral("/camera0/camera_driver/");
    // Four writes in one request to one node: the read-only serial number, a string for an integer
    // parameter, a gain out of range, and a frame rate that is accepted.
    catalogue.queueParameter(driver + QLatin1String("serial_number"), QStringLiteral("forged"));
    catalogue.queueParameter(driver + QLatin1String("exposure_us"), QStringLiteral("500"));
    catalogue.queueParameter(driver + QLatin1String("gain_db"), 99.0);
    catalogue.queueParameter(driver + QLatin1String("frame_rate"), 60.0);
    catalogue.savePending();
    QCOMPARE(catalogue.pendingCount(), 0);
    // Waits until each of the four writes has an outcome, saved or refused.
    QTRY_COMPARE_WITH_TIMEOUT(saved.size() + refused.size(), 4, 10000);

    QCOMPARE(saved.size(), 1);
    QCOMPARE(saved.first().first().toString(), driver + QLatin1String("frame_rate"));
    QMap<QString, QString> reasons;
    // Each parameterRefused carries the full name first and the device's reason second.
    for (const QList<QVariant> &r : refused)
        reasons.insert(r.at(0).toString(), r.at(1).toString());
    QCOMPARE(reasons.size(), 3);
    QVERIFY(reasons.value(driver + QLatin1String("serial_number")).contains(QLatin1String("read-only")));
    QVERIFY(reasons.value(driver + QLatin1String("exposure_us")).contains(QLatin1String("Wrong parameter type")));
    QVERIFY(reasons.value(driver + QLatin1String("gain_db")).contains(QLatin1String("range")));
    // The refused gain stays at its old 6.5 on the device.
    QCOMPARE(server.graph().parameterValue(QStringLiteral("/camera0/camera_driver"), QStringLiteral("gain_db")).toDouble(), 6.5);
}

void tst_RosParamCatalogue::filteredParametersContributeNothing()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    QFile filter(dir.filePath(QStringLiteral("filter_config.json")));
    QVERIFY(filter.open(QIODevice::WriteOnly));
    // A hidden node, a node whose every parameter is hidden, one parameter hidden everywhere.
    filter.write(R"({"/rosapi": ["*"], "/camera0/camera_driver": ["*", "none"], "*": ["use_sim_time"]})");
    filter.close();

    RosParamCatalogue catalogue;
    // The filter is set before the scan, so hidden parameters are never added.
    catalogue.setFilterConfigFile(filter.fileName());
    QVERIFY(scan(catalogue, server.url()));
    QVERIFY(!catalogue.parameters().isEmpty());
    for (const RosParamCatalogue::ParamInfo &p : catalogue.parameters()) {
        QVERIFY2(p.node != QLatin1String("/rosapi") && p.node != QLatin1String("/camera0/camera_driver"), qPrintable(p.node));
        QVERIFY(p.name != QLatin1String("use_sim_time"));
    }
    // Only nodes with something left are fetched.
    QSet<QString> fetched;
    // Collects each node that was sent a get_parameters call, taking the node from the service
    // name without that suffix.
    for (const QJsonObject &call : server.receivedCalls()) {
        const QString service = call.value(QLatin1String("service")).toString();
        if (service.endsWith(QLatin1String("/get_parameters")))
            fetched.insert(service.chopped(int(strlen("/get_parameters"))));
    }
    QSet<QString> listed;
    for (const RosParamCatalogue::ParamInfo &p : catalogue.parameters())
        listed.insert(p.node);
    // A node appears in both sets or in neither: nodes whose every parameter is hidden are listed
    // but never fetched.
    QCOMPARE(fetched, listed);
}

// A refresh abandons the scan it replaces: its late answers are not counted again.
void tst_RosParamCatalogue::restartedScanCountsEachParameterOnce()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosParamCatalogue catalogue;
    QVERIFY(scan(catalogue, server.url()));
    QSignalSpy discovered(&catalogue, &RosParamCatalogue::parameterDiscovered);
    QSignalSpy finished(&catalogue, &RosParamCatalogue::scanFinished);
    // The second refresh abandons the scan the first one started.
    catalogue.refresh();
    catalogue.refresh();
    QVERIFY(finished.wait(20000));
    QCOMPARE(discovered.size(), parameterCount(server.graph()));
    QCOMPARE(catalogue.parameters().size(), parameterCount(server.graph()));
    // Exactly one scanFinished, so the abandoned scan never reports completion.
    QCOMPARE(finished.size(), 1);
}

// A graph larger than the window: never more than MaxInFlight calls on the wire, the window
// kept full, and every node listed, read and described once, values before descriptors.
void tst_RosParamCatalogue::largeGraphScannedThroughTheWindow()
{
    RosBridgeServer::Options options;
    // Eighty extra nodes with four extra parameters each, and 20 ms latency so calls overlap and
    // fill the window.
    options.graph.extraNodes = 80;
    options.graph.extraParams = 4;
    options.latencyMs = 20;
    RosBridgeServer server(options);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosParamCatalogue catalogue;
    QVERIFY(scan(catalogue, server.url()));
    QCOMPARE(catalogue.parameters().size(), parameterCount(server.graph()));
    // The peak on both the server and the client must equal MaxInFlight: never exceeded, and
    // actually reached.
    QCOMPARE(server.maxOutstanding(), RosParamCatalogue::MaxInFlight);
    QCOMPARE(catalogue.client()->maxPendingCount(), RosParamCatalogue::MaxInFlight);

    QMap<QString, QStringList> callsOfNode;
    for (const QJsonObject &call : server.receivedCalls()) {
        const QString service = call.value(QLatin1String("service")).toString();
        // Splits each service at its last slash into node and service name.
        const qsizetype slash = service.lastIndexOf(QLatin1Char('/'));
        callsOfNode[service.left(slash)].append(service.mid(slash + 1));
    }
    // The single node listing call on /rosapi is removed; /rosapi is also a node whose parameter
    // calls must remain.
    callsOfNode[QStringLiteral("/rosapi")].removeOne(QStringLiteral("nodes"));
    for (const QString &node : server.graph().nodes()) {
        // Each node is listed once, and a node with parameters is then read and described once
        // each, in that order.
        QStringList expected{"list_parameters"};
        if (!catalogue.parametersOfNode(node).isEmpty())
            expected << "get_parameters" << "describe_parameters";
        QCOMPARE(callsOfNode.value(node), expected);
    }
}

// The bridge process dies in the middle of a scan and comes back on the same port with the
// same state folder: the client reconnects by itself and a fresh scan completes, with the
// value written before the restart.
void tst_RosParamCatalogue::bridgeKilledMidScanGivesAFreshCompleteScan()
{
    QTemporaryDir state;
    // A free port is found by binding a probe server, which closes at the end of this block so
    // orlim-devsim can take the port.
    quint16 port = 0;
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
        port = probe.serverPort();
    }
    const QString devsim = qEnvironmentVariable("ORLIM_BINARY_DIR") + QLatin1String("/bin/orlim-devsim");
    // Both processes get the same port and state folder, so the restarted bridge keeps the value
    // written earlier.
    const QStringList args{"--ros-port", QString::number(port), "--ros-latency", "10", "--ros-serial", "--state-dir", state.path()};
    auto start = [&](QProcess &p) {
        // Standard error is forwarded to the test's output; standard output stays readable for
        // waitForReadyRead.
        p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        p.start(devsim, args);
        return p.waitForStarted(10000) && p.waitForReadyRead(10000);
    };
    QProcess first;
    QVERIFY(start(first));

    RosParamCatalogue catalogue;
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    QVERIFY(scan(catalogue, url));
    const int expected = int(catalogue.parameters().size());
    QSignalSpy saved(&catalogue, &RosParamCatalogue::parameterSaved);
    catalogue.queueParameter(QStringLiteral("/gimbal_controller/speed"), 90.0);
    catalogue.savePending();
    // The write must be saved before the restart so the fresh scan can read it back.
    QVERIFY(saved.wait(10000));

    QSignalSpy discovered(&catalogue, &RosParamCatalogue::parameterDiscovered);
    QSignalSpy finished(&catalogue, &RosParamCatalogue::scanFinished);
    QSignalSpy ready(&catalogue, &RosParamCatalogue::catalogueReady);
    QSignalSpy connected(catalogue.client(), &RosBridgeClient::connected);
    catalogue.refresh();
    // At least one parameter has arrived, so the kill falls in the middle of the scan.
    QVERIFY(discovered.wait(10000));
    first.kill();
    QVERIFY(first.waitForFinished(10000));
    // Waits until the client notices the lost connection.
    QTRY_VERIFY_WITH_TIMEOUT(!catalogue.client()->isConnected(), 10000);
    // The abandoned scan reports nothing more.
    QCOMPARE(finished.size(), 0);
    QCOMPARE(ready.size(), 0);

    QProcess second;
    QVERIFY(start(second));
    // Nothing in the test reconnects; the client must do it alone once the second process listens.
    QVERIFY(connected.wait(15000));
    // Parameters from the abandoned scan are dropped so the count covers only the fresh scan.
    discovered.clear();
    QVERIFY(finished.wait(20000));
    QCOMPARE(finished.size(), 1);
    QVERIFY(finished.first().first().toBool());
    QCOMPARE(discovered.size(), expected);
    QCOMPARE(catalogue.parameters().size(), expected);
    QCOMPARE(catalogue.parameters().value(QStringLiteral("/gimbal_controller/speed")).value, QVariant(90.0));
    second.kill();
    second.waitForFinished(10000);
}


void tst_RosParamCatalogue::nanSentAsNull()
{
    // A null double_value becomes a NaN that keeps the double type.
    const QVariant d = RosParamValue::toVariant(QJsonDocument::fromJson(R"({"type":3,"double_value":null})").object());
    QCOMPARE(d.metaType().id(), QMetaType::Double);
    QVERIFY(std::isnan(d.toDouble()));
    const QVariantList list =
        RosParamValue::toVariant(QJsonDocument::fromJson(R"({"type":8,"double_array_value":[1.5,null]})").object()).toList();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list.at(0).toDouble(), 1.5);
    QVERIFY(std::isnan(list.at(1).toDouble()));
}

// The simulated bridge sends what rosbridge sends (base64 bytes, NaN as null, 64-bit
// integers): the catalogue reads the device's values.
void tst_RosParamCatalogue::bridgeValuesReadExactly()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // Returns the answer's JSON as it would go over the wire: valuesJson when the graph provides
    // that text, otherwise the values serialized compactly.
    auto wire = [&server](const char *node, const char *name) {
        const RosSimGraph::Answer a = server.graph().call(QLatin1String(node) + QLatin1String("/get_parameters"),
                                                          QJsonObject{{"names", QJsonArray{QLatin1String(name)}}});
        return a.valuesJson.isEmpty() ? QJsonDocument(a.values.toObject()).toJson(QJsonDocument::Compact) : a.valuesJson;
    };
    // The simulated wire format must really carry base64 bytes, a null double and an integer
    // beyond 2^53 before the catalogue's reading is checked.
    QVERIFY2(wire("/camera0/camera_driver", "lut").contains(R"("byte_array_value":"AECAwP8=")"), wire("/camera0/camera_driver", "lut"));
    QVERIFY2(wire("/gimbal_controller", "drift_estimate").contains(R"("double_value":null)"), wire("/gimbal_controller", "drift_estimate"));
    QVERIFY(wire("/gimbal_controller", "encoder_ticks_total").contains(R"("integer_value":9007199254740993)"));
    RosParamCatalogue catalogue;
    QVERIFY(scan(catalogue, server.url()));
    const auto &params = catalogue.parameters();
    QCOMPARE(params.value("/camera0/camera_driver/lut").value,
             QVariant(QVariantList{qint32(0), qint32(64), qint32(128), qint32(192), qint32(255)}));
    QCOMPARE(params.value("/gimbal_controller/encoder_ticks_total").value, QVariant(qint64(9007199254740993LL)));
    const RosParamCatalogue::ParamInfo drift = params.value("/gimbal_controller/drift_estimate");
    QCOMPARE(drift.type, QStringLiteral("double"));
    QVERIFY(std::isnan(drift.value.toDouble()));
}

void tst_RosParamCatalogue::silentNodeEndsTheScan()
{
    RosBridgeServer::Options options;
    // One node never lists its parameters and another never describes them, so the silence comes
    // at two different stages of the scan.
    options.neverAnswer = {QStringLiteral("/gimbal_controller/list_parameters"),
                           QStringLiteral("/camera0/StabManager/describe_parameters")};
    RosBridgeServer server(options);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosParamCatalogue catalogue;
    // The default timeout is 10000 ms; 300 ms keeps the test short.
    QCOMPARE(catalogue.callTimeout(), 10000);
    catalogue.setCallTimeout(300);
    QSignalSpy unanswered(&catalogue, &RosParamCatalogue::nodeUnanswered);
    // The scan still reports success even though two nodes gave no answer.
    QVERIFY(scan(catalogue, server.url()));
    QStringList silent;
    for (const QList<QVariant> &args : unanswered)
        silent << args.first().toString();
    silent.sort();
    // Both silent nodes are named once each, whichever stage they stopped at.
    QCOMPARE(silent, (QStringList{"/camera0/StabManager", "/gimbal_controller"}));
    QCOMPARE(catalogue.unansweredNodes().size(), 2);
    QVERIFY(catalogue.parametersOfNode("/gimbal_controller").isEmpty());
    // StabManager contributes nothing, even though only its describe call is silent.
    QVERIFY(catalogue.parametersOfNode("/camera0/StabManager").isEmpty());
    QVERIFY(!catalogue.parametersOfNode("/camera0/camera_driver").isEmpty());
    // The calls given up are forgotten by the client: refreshing again leaves nothing pending.
    QCOMPARE(catalogue.client()->pendingCount(), 0);
    QVERIFY(scan(catalogue, server.url()));
    QCOMPARE(catalogue.client()->pendingCount(), 0);
    // The second scan names both nodes again: four in all.
    QCOMPARE(unanswered.size(), 4);
}

void tst_RosParamCatalogue::setToASilentNodeIsRefused()
{
    RosBridgeServer::Options options;
    // Only the camera driver's writes go unanswered; its scan calls still answer.
    options.neverAnswer = {QStringLiteral("/camera0/camera_driver/set_parameters")};
    RosBridgeServer server(options);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosParamCatalogue catalogue;
    catalogue.setCallTimeout(300);
    QVERIFY(scan(catalogue, server.url()));
    QSignalSpy refused(&catalogue, &RosParamCatalogue::parameterRefused);
    QSignalSpy saved(&catalogue, &RosParamCatalogue::parameterSaved);
    catalogue.queueParameter("/camera0/camera_driver/exposure_us", qint64(1000));
    catalogue.queueParameter("/gimbal_controller/speed", 10.0);
    catalogue.savePending();
    // The write to the silent node is refused with "node did not answer" after 300 ms, while the
    // gimbal write in the same save still succeeds.
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 1, 5000);
    QCOMPARE(refused.first().at(0).toString(), QStringLiteral("/camera0/camera_driver/exposure_us"));
    QCOMPARE(refused.first().at(1).toString(), QStringLiteral("node did not answer"));
    QTRY_COMPARE_WITH_TIMEOUT(saved.size(), 1, 5000);
    // The call given up is also gone from the client's pending calls.
    QCOMPARE(catalogue.client()->pendingCount(), 0);
}

QTEST_GUILESS_MAIN(tst_RosParamCatalogue)
#include "tst_rosparamcatalogue.moc"
