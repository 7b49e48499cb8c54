// The service catalogue and hub: globs, filter files, default requests, and scans and calls
// against the simulated rosbridge on loopback.
#include "rosbridgeserver.h"
#include "rosservicecatalogue.h"
#include "rosservicehub.h"
#include "rosservicerules.h"

#include <QElapsedTimer>
#include <QFutureWatcher>
#include <QJsonDocument>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {
// Tests the ROS service catalogue and hub at two levels. The data-driven rows exercise the pure
// rules directly: glob matching, filter-file parsing, default request objects built from typedefs,
// and reducing a request to what differs from its defaults. The other slots start a simulated
// rosbridge server on a free loopback port and drive a real catalogue or hub against it. Those
// slots mostly follow one order: set server options, listen on port 0, set filters or timeouts on
// the catalogue, then scan, which sets the URL and waits for catalogueReady. Calls return futures
// whose result maps carry ok, values and error keys, and waitFor runs the event loop until they
// finish.
QJsonObject obj(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}
// Uses QTest::qWaitFor, which keeps processing events while it waits, so socket replies and timers
// still run. If the time runs out it returns a map holding only an error key, so callers reading
// ok or values get false or empty instead of blocking.
QVariantMap waitFor(const QFuture<QVariant> &future, int ms = 15000)
{
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, ms))
        return QVariantMap{{"error", "test: no reply"}};
    return future.result().toMap();
}

// A plain global because a QtMessageHandler is a bare function pointer and cannot capture state;
// the test resets it before installing the handler.
int s_filterWarnings = 0;
// Counts only warnings that mention invalid filter-file JSON. While it is installed it does not
// pass any message on to the previous handler, so every other message is dropped.
void countFilterWarnings(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtWarningMsg && message.contains(QLatin1String("invalid JSON in filter file")))
        ++s_filterWarnings;
}
} // namespace

// Slots with a _data twin are data-driven: QtTest runs the test slot once per row that the twin
// adds, and QFETCH reads that row's columns by name.
class tst_RosServiceCatalogue : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void globs_data();
    void globs();
    void filterFiles_data();
    void filterFiles();
    void defaultObjects_data();
    void defaultObjects();
    void onlyDifferencesAreSent_data();
    void onlyDifferencesAreSent();

    // From here on each slot builds its own simulated bridge, so server options and counters never
    // carry over from one test to the next.
    void scanOfFortyServices();
    void filterFileSelectsAndWatches();
    void silentIntrospectionStillEndsTheScan();
    void droppedConnectionRestartsTheScan();
    void callReplies();
    void callTimeouts();
    void hubDrivesTheManagers();

private:
    // Starts a scan of url and returns true only if catalogueReady arrives within 20 seconds.
    static bool scan(RosServiceCatalogue &catalogue, const QUrl &url);
};

// The spy is attached before setRosUrl starts the scan, so it is already listening when the scan
// begins.
bool tst_RosServiceCatalogue::scan(RosServiceCatalogue &catalogue, const QUrl &url)
{
    QSignalSpy ready(&catalogue, &RosServiceCatalogue::catalogueReady);
    catalogue.setRosUrl(url);
    return ready.wait(20000);
}

void tst_RosServiceCatalogue::globs_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matches");
    QTest::newRow("one star, one level") << "/cam/get" << "/cam/*" << true;
    QTest::newRow("one star does not cross a slash") << "/cam/sub/get" << "/cam/*" << false;
    QTest::newRow("two stars cross slashes") << "/cam/sub/get" << "/cam/**" << true;
    QTest::newRow("two stars, one level") << "/cam/get" << "/cam/**" << true;
    QTest::newRow("question mark is one character") << "/cam/g" << "/cam/?" << true;
    QTest::newRow("question mark is not two") << "/cam/ge" << "/cam/?" << false;
    QTest::newRow("dot is literal") << "/axb" << "/a.b" << false;
    QTest::newRow("brackets are literal") << "/cam/[x]" << "/cam/[x]" << true;
    // In C++ source "\\cam\\get" is the name \cam\get, which is matched as if it were /cam/get.
    QTest::newRow("backslashes count as slashes") << "\\cam\\get" << "/cam/*" << true;
    QTest::newRow("case-sensitive") << "/Cam/get" << "/cam/*" << false;
    QTest::newRow("anchored") << "/x/cam/get" << "/cam/*" << false;
    QTest::newRow("star alone") << "/a/b/c" << "*" << true;
    // The word ALL matches everything in any letter case, as the next row shows with aLl.
    QTest::newRow("all in capitals") << "/a/b" << "ALL" << true;
    QTest::newRow("all mixed case") << "/a/b" << "aLl" << true;
}

void tst_RosServiceCatalogue::globs()
{
    QFETCH(QString, name);
    QFETCH(QString, pattern);
    QFETCH(bool, matches);
    QCOMPARE(RosServiceRules::globMatches(name, pattern), matches);
}

// Filter files carry include and exclude lists. A top-level key can also be mapped to a
// one-element array holding all, * or ALL, and parseFilter then adds that key to exclude. Empty
// strings and non-strings inside the lists are dropped, as the 3 in the first row shows.
void tst_RosServiceCatalogue::filterFiles_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("include");
    QTest::addColumn<QStringList>("exclude");
    QTest::newRow("lists, empty entries dropped") << QByteArray(R"({"include":["/a/*","",3],"exclude":["/b"]})") << true
                                                  << QStringList{"/a/*"} << QStringList{"/b"};
    QTest::newRow("a member mapped to all excludes its name")
        << QByteArray(R"({"/camera0/RenderImage/**":["all"],"/x":["*"],"/y":["ALL"]})") << true << QStringList{}
        << QStringList{"/camera0/RenderImage/**", "/x", "/y"};
    // "/y" has two elements and "/z" maps to a string rather than an array, so neither key becomes
    // an exclude.
    QTest::newRow("more than one element excludes nothing") << QByteArray(R"({"/y":["all","z"],"/z":"all"})") << true
                                                            << QStringList{} << QStringList{};
    QTest::newRow("include that is no array") << QByteArray(R"({"include":"/a"})") << true << QStringList{} << QStringList{};
    // Only JSON that is not an object, or not JSON at all, makes parseFilter fail; a wrong shape
    // inside a valid object just yields empty lists.
    QTest::newRow("not an object") << QByteArray("[1]") << false << QStringList{} << QStringList{};
    QTest::newRow("not JSON") << QByteArray("{\"include\": [") << false << QStringList{} << QStringList{};
}

// An error text must be set exactly when parsing fails. Exclude is sorted before the comparison so
// the test does not depend on the order in which mapped names are collected, while include order
// is compared as it is.
void tst_RosServiceCatalogue::filterFiles()
{
    QFETCH(QByteArray, json);
    QFETCH(bool, ok);
    QFETCH(QStringList, include);
    QFETCH(QStringList, exclude);
    RosServiceRules::Filter filter;
    QString error;
    QCOMPARE(RosServiceRules::parseFilter(json, &filter, &error), ok);
    QCOMPARE(error.isEmpty(), ok);
    QCOMPARE(filter.include, include);
    QStringList sorted = filter.exclude;
    sorted.sort();
    QCOMPARE(sorted, exclude);
}

// Each typedefs list has the layout rosbridge uses. makeDefaultObject takes the first entry as the
// root type and looks nested types up by name in the same list.
void tst_RosServiceCatalogue::defaultObjects_data()
{
    QTest::addColumn<QByteArray>("typedefs");
    QTest::addColumn<QByteArray>("expected");
    // Only a positive array length makes an array: f gets three zeros. u (length 0), p (-1) and n
    // (no entry, because the length list is one short) all get a plain 0.
    QTest::newRow("fixed, unbounded and plain int32")
        << QByteArray(R"([{"type":"R","fieldnames":["f","u","p","n"],"fieldtypes":["int32","int32","int32","int32"],"fieldarraylen":[3,0,-1]}])")
        << QByteArray(R"({"f":[0,0,0],"u":0,"p":0,"n":0})");
    // The time and duration types default to secs and nsecs, builtin_interfaces/Time defaults to
    // sec and nanosec, and char defaults to the number 0.
    QTest::newRow("scalars")
        << QByteArray(R"([{"type":"R","fieldnames":["b","s","d","c","t","dur","bt"],"fieldtypes":["bool","string","float64","char","time","duration","builtin_interfaces/Time"]}])")
        << QByteArray(R"({"b":false,"s":"","d":0,"c":0,"t":{"secs":0,"nsecs":0},"dur":{"secs":0,"nsecs":0},"bt":{"sec":0,"nanosec":0}})");
    // A fixed array of a nested type repeats that type's full default object, here twice for pts.
    QTest::newRow("nested types and fixed arrays of them")
        << QByteArray(R"([{"type":"R","fieldnames":["pose","pts"],"fieldtypes":["geo/Pose","geo/Point"],"fieldarraylen":[-1,2]},
                          {"type":"geo/Pose","fieldnames":["position","frame"],"fieldtypes":["geo/Point","string"]},
                          {"type":"geo/Point","fieldnames":["x","y"],"fieldtypes":["float64","float64"]}])")
        << QByteArray(R"({"pose":{"position":{"x":0,"y":0},"frame":""},"pts":[{"x":0,"y":0},{"x":0,"y":0}]})");
    QTest::newRow("unknown type gives an empty object")
        << QByteArray(R"([{"type":"R","fieldnames":["m"],"fieldtypes":["pkg/Missing"]}])") << QByteArray(R"({"m":{}})");
    QTest::newRow("extra names without types are skipped")
        << QByteArray(R"([{"type":"R","fieldnames":["a","b"],"fieldtypes":["bool"]}])") << QByteArray(R"({"a":false})");
    QTest::newRow("empty list") << QByteArray("[]") << QByteArray("{}");
    QTest::newRow("empty root type") << QByteArray(R"([{"type":"","fieldnames":["a"],"fieldtypes":["bool"]}])") << QByteArray("{}");
    // A field of the type being built gets an empty object, so the recursion stops after one level
    // instead of running forever.
    QTest::newRow("a type that contains itself ends")
        << QByteArray(R"([{"type":"R","fieldnames":["next","v"],"fieldtypes":["R","int8"]}])") << QByteArray(R"({"next":{},"v":0})");
}

// The expected bytes are parsed into an object, so key order and spacing in the row do not matter.
void tst_RosServiceCatalogue::defaultObjects()
{
    QFETCH(QByteArray, typedefs);
    QFETCH(QByteArray, expected);
    QCOMPARE(RosServiceCatalogue::makeDefaultObject(QJsonDocument::fromJson(typedefs).array()),
             QJsonDocument::fromJson(expected).object());
}

// Each row gives defaults, what the user passes, and what should reach the bridge.
void tst_RosServiceCatalogue::onlyDifferencesAreSent_data()
{
    QTest::addColumn<QByteArray>("defaults");
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("sent");
    // 0 and 0.0 compare as the same JSON number, so nothing is sent.
    QTest::newRow("equal to the defaults") << QByteArray(R"({"a":"","n":0,"o":{"x":false}})")
                                           << QByteArray(R"({"a":"","n":0.0,"o":{"x":false}})") << QByteArray("{}");
    // The merge fills in n from the defaults, and the difference then drops it again, so only the
    // changed a and the new extra key remain.
    QTest::newRow("changed and new keys") << QByteArray(R"({"a":"","n":0})") << QByteArray(R"({"a":"cls","extra":[1]})")
                                          << QByteArray(R"({"a":"cls","extra":[1]})");
    QTest::newRow("nested difference only") << QByteArray(R"({"o":{"x":false,"y":1}})") << QByteArray(R"({"o":{"y":2}})")
                                            << QByteArray(R"({"o":{"y":2}})");
    // When any element differs, the whole array is sent, not just the changed element.
    QTest::newRow("arrays compared element by element") << QByteArray(R"({"l":[0,0]})") << QByteArray(R"({"l":[0,1]})")
                                                        << QByteArray(R"({"l":[0,1]})");
    QTest::newRow("type change is a difference") << QByteArray(R"({"s":""})") << QByteArray(R"({"s":0})")
                                                 << QByteArray(R"({"s":0})");
    // The underscore key differs from its default and would be sent, but its plain twin algo_class
    // is present, so the underscore key is removed.
    QTest::newRow("underscore key shadowed by its plain twin")
        << QByteArray(R"({"_algo_class":""})") << QByteArray(R"({"algo_class":"c","_algo_class":"c"})")
        << QByteArray(R"({"algo_class":"c"})");
    // _only has no plain twin, so it stays.
    QTest::newRow("shadowing removed in nested objects too")
        << QByteArray(R"({"o":{}})") << QByteArray(R"({"o":{"_k":1,"k":1,"_only":2}})") << QByteArray(R"({"o":{"k":1,"_only":2}})");
}

// Applies the three steps in this order: merge the user object over the defaults, keep only what
// differs from the defaults, then remove underscore keys that have a plain twin.
void tst_RosServiceCatalogue::onlyDifferencesAreSent()
{
    QFETCH(QByteArray, defaults);
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, sent);
    const QJsonObject d = QJsonDocument::fromJson(defaults).object();
    const QJsonObject merged = RosServiceRules::deepMerge(d, QJsonDocument::fromJson(user).object());
    QCOMPARE(RosServiceRules::removeShadowedUnderscoreKeys(RosServiceRules::difference(merged, d)),
             QJsonDocument::fromJson(sent).object());
}

void tst_RosServiceCatalogue::scanOfFortyServices()
{
    RosBridgeServer::Options options;
    // With extraParams set, each of the ten bench nodes gets four parameter services under
    // /bench/<node>/, which makes the forty services the pattern below matches.
    options.graph.extraNodes = 10; // 10 nodes x 4 parameter services
    options.graph.extraParams = 1;
    // The added latency makes replies slow enough that requests overlap, so the in-flight limit is
    // actually reached.
    options.latencyMs = 20;
    RosBridgeServer server(options);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));

    RosServiceCatalogue catalogue;
    catalogue.setFilterPatterns({QStringLiteral("/bench/*/*")}, {});
    QList<QPair<int, int>> progress;
    int readyAfter = -1;
    connect(&catalogue, &RosServiceCatalogue::progressChanged, this, [&](int f, int t) { progress.append({f, t}); });
    // Records how many progress signals came before ready, to prove that ready follows the last
    // one.
    connect(&catalogue, &RosServiceCatalogue::catalogueReady, this, [&] { readyAfter = int(progress.size()); });
    QSignalSpy discovered(&catalogue, &RosServiceCatalogue::serviceDiscovered);
    QVERIFY(scan(catalogue, server.url()));

    // 41 signals: an initial 0 of 40, then one for each finished service up to 40 of 40.
    QCOMPARE(progress.size(), 41);
    for (int i = 0; i <= 40; ++i)
        QCOMPARE(progress.at(i), qMakePair(i, 40));
    QCOMPARE(readyAfter, 41);
    QCOMPARE(discovered.size(), 40);
    // The bridge saw exactly MaxInFlight requests open at once, so the catalogue filled its
    // concurrency limit without going over it.
    QCOMPARE(server.maxOutstanding(), RosServiceCatalogue::MaxInFlight);
    QCOMPARE(catalogue.services(QStringLiteral("/bench/node_003/*")).size(), 4);
    const RosServiceCatalogue::ServiceInfo info = catalogue.serviceInfo(QStringLiteral("/bench/node_003/get_parameters"));
    QCOMPARE(info.type, QStringLiteral("rcl_interfaces/srv/GetParameters"));
    QCOMPARE(info.responseTypedefs.first()[QLatin1String("fieldnames")].toArray().first().toString(), QStringLiteral("values"));
    QCOMPARE(catalogue.defaultRequest(QStringLiteral("/bench/node_003/list_parameters")), obj(R"({"prefixes":"","depth":0})"));
    // One SetParameters service for each of the ten nodes.
    QCOMPARE(catalogue.servicesOfType(QStringLiteral("rcl_interfaces/srv/SetParameters")).size(), 10);
}

void tst_RosServiceCatalogue::filterFileSelectsAndWatches()
{
    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("filterService.json"));
    auto write = [&](const QByteArray &json) {
        // The QFile closes when the lambda returns, so the content is flushed before the watcher
        // reads it. A failing QVERIFY here returns only from the lambda, but the failure is still
        // recorded for the test.
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(json);
    };
    // Includes every service under /camera0 and maps the RenderImage subtree to all, which
    // excludes it.
    write(R"({"include": ["/camera0/**"], "/camera0/RenderImage/*": ["all"]})");

    RosServiceCatalogue catalogue;
    catalogue.setFilterFile(path);
    // setFilterFile reads the file at once, before any scan has started.
    QCOMPARE(catalogue.includePatterns(), QStringList{QStringLiteral("/camera0/**")});
    QVERIFY(scan(catalogue, server.url()));
    QVERIFY(catalogue.hasService(QStringLiteral("/camera0/camera_driver/get_parameters")));
    QVERIFY(catalogue.hasService(QStringLiteral("/camera0/AlgoManager/register_config")));
    QVERIFY(!catalogue.hasService(QStringLiteral("/camera0/RenderImage/get_config")));
    QVERIFY(!catalogue.hasService(QStringLiteral("/gimbal_controller/get_parameters")));

    // Saving the file again re-reads it and rescans: everything excluded now.
    QSignalSpy changed(&catalogue, &RosServiceCatalogue::filtersChanged);
    QSignalSpy ready(&catalogue, &RosServiceCatalogue::catalogueReady);
    write(R"({"exclude": ["All"]})");
    // The re-read filters are reported before the rescan completes, so the spies are waited on in
    // that order.
    QVERIFY(changed.wait(10000));
    QVERIFY(ready.wait(10000));
    QVERIFY(catalogue.services().isEmpty());

    // A broken file keeps the lists it had; removing the file clears them.
    s_filterWarnings = 0;
    // The handler is installed only around the broken write, and the previous handler is restored
    // before any further checks.
    const QtMessageHandler previous = qInstallMessageHandler(countFilterWarnings);
    changed.clear();
    write("{ broken");
    QTRY_VERIFY_WITH_TIMEOUT(s_filterWarnings > 0, 10000);
    qInstallMessageHandler(previous);
    // The broken content was not applied, so the lists from the earlier write stay in place and
    // filtersChanged is not emitted.
    QCOMPARE(catalogue.excludePatterns(), QStringList{QStringLiteral("All")});
    QCOMPARE(changed.size(), 0);
    QFile::remove(path);
    // The file watcher reacts asynchronously, so the test polls until the removal clears the
    // lists.
    QTRY_VERIFY_WITH_TIMEOUT(catalogue.excludePatterns().isEmpty(), 10000);
}

// A rosapi call that never answers no longer holds the scan: it times out and the service
// counts as finished, without an entry.
void tst_RosServiceCatalogue::silentIntrospectionStillEndsTheScan()
{
    RosBridgeServer::Options options;
    // The bridge never replies to introspection calls about this one service.
    options.neverAnswer = {QStringLiteral("/camera0/StabManager/get_config")};
    RosBridgeServer server(options);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosServiceCatalogue catalogue;
    // A short timeout keeps the test quick; the silent call fails after 300 ms.
    catalogue.setIntrospectionTimeout(300);
    catalogue.setFilterPatterns({QStringLiteral("/camera0/StabManager/*")}, {});
    QSignalSpy progress(&catalogue, &RosServiceCatalogue::progressChanged);
    // The warning is expected; QtTest fails the test if it does not appear.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("no answer from /rosapi/service_type")));
    QVERIFY(scan(catalogue, server.url()));
    // The silent service still counts toward progress: 8 of 8 finished, but only 7 got entries.
    QCOMPARE(progress.last(), (QList<QVariant>{8, 8}));
    QCOMPARE(catalogue.services().size(), 7);
    QVERIFY(!catalogue.hasService(QStringLiteral("/camera0/StabManager/get_config")));
    // The timed-out request is no longer tracked by the client.
    QCOMPARE(catalogue.client()->pendingCount(), 0);
}

// The bridge drops the connection in the middle of a scan: that scan ends silently, and the
// reconnection brings one fresh, complete scan.
void tst_RosServiceCatalogue::droppedConnectionRestartsTheScan()
{
    RosBridgeServer::Options options;
    options.dropAfter = 30;
    RosBridgeServer server(options);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    // The full graph is expected because no filter is set.
    const int total = int(server.graph().services().size());

    RosServiceCatalogue catalogue;
    QSignalSpy ready(&catalogue, &RosServiceCatalogue::catalogueReady);
    QSignalSpy disconnected(&catalogue, &RosServiceCatalogue::disconnected);
    catalogue.setRosUrl(server.url());
    QVERIFY(ready.wait(20000));
    // Exactly one drop was reported, and only the scan on the new connection emitted ready; the
    // interrupted scan emitted nothing.
    QCOMPARE(disconnected.size(), 1);
    QCOMPARE(ready.size(), 1);
    QCOMPARE(catalogue.services().size(), total);
    QCOMPARE(catalogue.finishedCount(), total);
    // Two connections: the first one, which was dropped, and the reconnection.
    QCOMPARE(server.connectionCount(), 2);
}

void tst_RosServiceCatalogue::callReplies()
{
    RosServiceCatalogue catalogue;
    QSignalSpy finished(&catalogue, &RosServiceCatalogue::callFinished);
    // With no URL set, the future is already finished when it is returned, and callFinished still
    // fires.
    QFuture<QVariant> offline = catalogue.callService(QStringLiteral("/rosapi/nodes"), QVariant());
    QVERIFY(offline.isFinished());
    QCOMPARE(offline.result().toMap(), (QVariantMap{{"ok", false}, {"values", QVariantMap()}, {"error", "rosbridge not connected"}}));
    QCOMPARE(finished.size(), 1);

    RosBridgeServer server({});
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    QVERIFY(scan(catalogue, server.url()));
    // Called after the scan so the checks below deal with the calls made from here on.
    server.resetCounters();

    const QVariantMap nodes = waitFor(catalogue.callService(QStringLiteral("/rosapi/nodes"), QVariantMap()));
    QCOMPARE(nodes.value("ok"), QVariant(true));
    QVERIFY(!nodes.contains("error"));
    QVERIFY(nodes.value("values").toMap().value("nodes").toList().contains(QStringLiteral("/gimbal_controller")));

    const QVariantMap missing = waitFor(catalogue.callService(QStringLiteral("/no/such/service"), QVariantMap()));
    QCOMPARE(missing.value("ok"), QVariant(false));
    // The bridge's own reason, not a generic failure.
    QCOMPARE(missing.value("error"), QVariant(QStringLiteral("Service /no/such/service does not exist")));

    // Arguments: a map as an object, a scalar under "data".
    waitFor(catalogue.callService(QStringLiteral("/rosapi/service_type"), QVariantMap{{"service", "/rosapi/nodes"}}));
    waitFor(catalogue.callService(QStringLiteral("/rosapi/service_type"), 42));
    const QList<QJsonObject> calls = server.receivedCalls();
    // The second-to-last call is the one with map arguments; the last is the scalar call.
    QCOMPARE(calls.at(calls.size() - 2).value(QLatin1String("args")).toObject(), obj(R"({"service":"/rosapi/nodes"})"));
    QCOMPARE(calls.last().value(QLatin1String("args")).toObject(), obj(R"({"data":42})"));

    // With the defaults: nothing differs, so the args object goes empty.
    waitFor(catalogue.callServiceWithDefaults(QStringLiteral("/camera0/AlgoManager/get_config"), QVariantMap{{"algo_class", ""}}));
    QCOMPARE(server.receivedCalls().last().value(QLatin1String("args")).toObject(), QJsonObject());
    // Six callFinished emissions: the offline call, nodes, the missing service, two service_type
    // calls, and the call with defaults.
    QCOMPARE(finished.size(), 6);
}

void tst_RosServiceCatalogue::callTimeouts()
{
    RosBridgeServer::Options options;
    options.neverAnswer = {QStringLiteral("/camera0/AlgoManager/get_config")};
    RosBridgeServer server(options);
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    RosServiceCatalogue catalogue;
    catalogue.setFilterPatterns({QStringLiteral("/rosapi/*")}, {});
    QVERIFY(scan(catalogue, server.url()));

    const QString silent = QStringLiteral("/camera0/AlgoManager/get_config");
    QElapsedTimer elapsed;
    elapsed.start();
    // A timeout of 0 means the call waits with no time limit; the next call has a 2000 ms limit.
    QFuture<QVariant> unbounded = catalogue.callService(silent, QVariant(), 0);
    QFuture<QVariant> bounded = catalogue.callService(silent, QVariant(), 2000);
    const QVariantMap timedOut = waitFor(bounded, 20000);
    // 1900 rather than 2000 leaves slack for timer imprecision.
    QVERIFY(elapsed.elapsed() >= 1900);
    QCOMPARE(timedOut, (QVariantMap{{"ok", false}, {"values", QVariantMap()}, {"error", "timeout"}}));
    QVERIFY(!unbounded.isFinished());
    // The timed-out call was forgotten by the client; the unbounded one is still waiting.
    QCOMPARE(catalogue.client()->pendingCount(), 1);

    // Until the connection drops: then it fails instead of waiting for ever.
    server.dropConnections();
    // Dropping the connection fails the waiting call with its own error text rather than
    // "timeout".
    QCOMPARE(waitFor(unbounded).value("error"), QVariant(QStringLiteral("service call failed")));
}

void tst_RosServiceCatalogue::hubDrivesTheManagers()
{
    RosServiceHub hub;
    // A hub with no URL has no catalogue, so calls fail at once and the service list is empty.
    QCOMPARE(waitFor(hub.callService(QStringLiteral("/x"), QVariant())).value("error"), QVariant(QStringLiteral("no catalogue")));
    QVERIFY(hub.services().isEmpty());

    QTemporaryDir state;
    RosBridgeServer::Options options;
    // The state directory is shared through options with the second server below, so configuration
    // saved by the first server is still there after the restart.
    options.graph.stateDir = state.path();
    auto server = std::make_unique<RosBridgeServer>(options);
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    QSignalSpy ready(&hub, &RosServiceHub::ready);
    hub.setRosUrl(server->url());
    QVERIFY(ready.wait(20000));
    // Eight AlgoManager services across all namespaces.
    QCOMPARE(hub.services(QStringLiteral("/*/AlgoManager/*")).size(), 8);
    // RenderImage uses the underscore form of the key, and its reply below uses _classes.
    QCOMPARE(hub.defaultRequest(QStringLiteral("/camera0/RenderImage/get_config")), obj(R"({"_algo_class":""})"));

    const QString ns = QStringLiteral("/camera0/AlgoManager");
    const QVariantMap plugins = waitFor(hub.callService(ns + QLatin1String("/list_available_plugins"), QVariant(), 10000));
    QCOMPARE(plugins.value("values").toMap().value("classes").toStringList(),
             (QStringList{"detector::YoloDetector", "tracker::KcfTracker"}));
    const QVariantMap legacy = waitFor(hub.callService(QStringLiteral("/camera0/RenderImage/list_available_plugins"), QVariant(), 10000));
    QVERIFY(legacy.value("values").toMap().contains("_classes"));

    const QVariantMap schema = waitFor(hub.callService(ns + QLatin1String("/get_config_schema"),
                                                       QVariantMap{{"algo_class", "tracker::KcfTracker"}}, 10000));
    QVERIFY(schema.value("values").toMap().value("found").toBool());
    QVERIFY(QJsonDocument::fromJson(schema.value("values").toMap().value("json_schema").toByteArray()).object().contains("definitions"));

    const QVariantMap register_ = QVariantMap{{"algo_class", "tracker::KcfTracker"}};
    auto registerConfig = [&](const char *json) {
        QVariantMap args = register_;
        args.insert("config_json", QString::fromUtf8(json));
        return waitFor(hub.callService(ns + QLatin1String("/register_config"), args, 10000));
    };
    // The first three configurations are rejected and only the fourth is accepted and stored.
    QCOMPARE(registerConfig(R"({"enabled":true,"mode":"sideways","max_targets":2})").value("ok"), QVariant(false));
    QCOMPARE(registerConfig(R"({"enabled":true,"mode":"auto","max_targets":99})").value("ok"), QVariant(false));
    QCOMPARE(registerConfig(R"({"enabled":true,"mode":"auto","max_targets":2,"search_window":{"width":8,"height":64}})").value("ok"),
             QVariant(false));
    QCOMPARE(registerConfig(R"({"enabled":false,"mode":"auto","max_targets":2,"search_window":{"width":64,"height":64}})").value("ok"),
             QVariant(true));

    // A new URL gives a new catalogue; the stored configuration survived a restarted bridge.
    QPointer<RosServiceCatalogue> old = hub.catalogue();
    // The first server is destroyed before the second is created on the same state directory.
    server.reset();
    server = std::make_unique<RosBridgeServer>(options);
    QVERIFY(server->listen(QHostAddress::LocalHost, 0));
    hub.setRosUrl(server->url());
    // Checked right after setRosUrl, so the old catalogue has already been destroyed by the time
    // the call returns.
    QVERIFY(!old);
    // The spy still holds the first ready; wait returns on a new emission, which comes from the
    // new catalogue.
    QVERIFY(ready.wait(20000));
    const QVariantMap config = waitFor(hub.callService(ns + QLatin1String("/get_config"),
                                                       QVariantMap{{"algo_class", "tracker::KcfTracker"}}, 10000));
    const QJsonObject stored = QJsonDocument::fromJson(config.value("values").toMap().value("config_json").toByteArray()).object();
    QCOMPARE(stored.value(QLatin1String("enabled")), QJsonValue(false));
    // The values from the accepted configuration came back from the restarted bridge.
    QCOMPARE(stored.value(QLatin1String("search_window")).toObject().value(QLatin1String("width")).toInt(), 64);
}

// Creates a QCoreApplication without a GUI and runs every private slot; the event loop serves the
// sockets, timers and file watcher.
QTEST_GUILESS_MAIN(tst_RosServiceCatalogue)
#include "tst_rosservicecatalogue.moc"
