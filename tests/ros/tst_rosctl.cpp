// orlimctl ros against orlim-devsim's rosbridge, both as child processes (the test runs in a
// private network namespace, so the fixed port cannot meet anything else).
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

// Each slot runs the orlimctl binary with "ros" in front of its arguments and checks the exit
// code, the standard error text and the JSON objects printed on standard output against a
// simulator's rosbridge.
class tst_RosCtl : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void commands_data();
    void commands();
    void setWritesTheCataloguedNumberType();
    void callTimesOut();
    void silentNodeEndsEveryCommand();

private:
    // The path is built from the ORLIM_BINARY_DIR environment variable; if that variable is unset,
    // the result is "/bin/" followed by the name.
    static QString bin(const char *name) { return qEnvironmentVariable("ORLIM_BINARY_DIR") + QLatin1String("/bin/") + QLatin1String(name); }
    // Outcome of one orlimctl run. exitCode stays -1 when the process does not finish within 60 s
    // or does not exit normally, so no expected code can match it by accident.
    struct Run
    {
        int exitCode = -1;
        // One object per non-empty line of standard output. A line that is not a JSON object
        // becomes an empty object, because QJsonDocument::object() returns an empty object for
        // anything else.
        QList<QJsonObject> lines;
        QByteArray err;
    };
    Run orlimctl(const QStringList &args);
    bool startSim(QProcess &sim, const QStringList &extra);

    // Holds filter.json and also serves as the shared simulator's state directory. commands_data
    // reads its path, so it must stay valid for the whole test case.
    QTemporaryDir m_dir;
    // The simulator on port 5010 used by commands() and setWritesTheCataloguedNumberType. Tests
    // that need services that never answer start their own simulator on 5012 or 5013.
    QProcess m_sim;
};

// Returns false if the process does not start, or prints nothing, within 10 s each. Any first
// output is taken to mean the bridge is listening.
bool tst_RosCtl::startSim(QProcess &sim, const QStringList &extra)
{
    sim.start(bin("orlim-devsim"), QStringList{"--ros-port", "5010", "--state-dir", m_dir.path()} + extra);
    return sim.waitForStarted(10000) && sim.waitForReadyRead(10000);
}

void tst_RosCtl::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Hides every parameter of /rosbridge_websocket and use_sim_time on every node. The "filtered"
    // rows of commands_data rely on both.
    QFile filter(m_dir.filePath(QStringLiteral("filter.json")));
    QVERIFY(filter.open(QIODevice::WriteOnly));
    filter.write(R"({"/rosbridge_websocket": ["*"], "*": ["use_sim_time"]})");
    filter.close();
    QVERIFY(startSim(m_sim, {}));
}

void tst_RosCtl::cleanupTestCase()
{
    // Killed rather than asked to quit; the wait only reaps the process.
    m_sim.kill();
    m_sim.waitForFinished(10000);
}

tst_RosCtl::Run tst_RosCtl::orlimctl(const QStringList &args)
{
    QProcess p;
    p.start(bin("orlimctl"), QStringList{QStringLiteral("ros")} + args);
    Run run;
    // A hung orlimctl is killed after 60 s and an empty Run is returned, so the checks fail
    // instead of blocking the test.
    if (!p.waitForFinished(60000)) {
        p.kill();
        return run;
    }
    // A crash is reported as -1, which no row expects.
    run.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    run.err = p.readAllStandardError();
    // The output ends with a newline, so the last piece after the split is empty and is skipped.
    for (const QByteArray &line : p.readAllStandardOutput().split('\n')) {
        if (!line.isEmpty())
            run.lines.append(QJsonDocument::fromJson(line).object());
    }
    return run;
}

void tst_RosCtl::commands_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QByteArray>("expected"); // objects that must each match a line on their keys
    QTest::addColumn<QByteArray>("absent");   // objects no line may match
    QTest::addColumn<int>("lineCount");       // -1: any

    // The same filter file that initTestCase wrote.
    const QString f = m_dir.filePath(QStringLiteral("filter.json"));
    // Seven lines in all, and both of these nodes are among them.
    QTest::newRow("nodes") << QStringList{"127.0.0.1", "nodes"} << 0
                           << QByteArray(R"([{"node":"/gimbal_controller"},{"node":"/rosbridge_websocket"}])") << QByteArray("[]") << 7;
    // The "*" pattern on /rosbridge_websocket removes that node from the listing, so the count
    // drops from 7 to 6.
    QTest::newRow("nodes, filtered") << QStringList{"127.0.0.1:5010", "nodes", "--filter", f} << 0
                                     << QByteArray(R"([{"node":"/gimbal_controller"}])")
                                     << QByteArray(R"([{"node":"/rosbridge_websocket"}])") << 6;
    // Exactly the node's 12 parameters, each line carrying full name, node, type and value; the
    // absent object makes sure no other node leaks in.
    QTest::newRow("params of one node")
        << QStringList{"127.0.0.1", "params", "--node", "/camera0/camera_driver"} << 0
        << QByteArray(R"([{"name":"/camera0/camera_driver/exposure_us","node":"/camera0/camera_driver","type":"int","value":8000},
                          {"name":"/camera0/camera_driver/resolution","type":"list","value":[1920,1080]},
                          {"name":"/camera0/camera_driver/auto_exposure","type":"bool","value":true}])")
        << QByteArray(R"([{"node":"/gimbal_controller"}])") << 12;
    // The line count is not pinned (-1). The filter must drop the hidden node and use_sim_time
    // wherever it appears, here shown on /rosapi.
    QTest::newRow("params, filtered") << QStringList{"127.0.0.1", "params", "--filter", f} << 0
                                      << QByteArray(R"([{"name":"/gimbal_controller/speed","type":"double"}])")
                                      << QByteArray(R"([{"node":"/rosbridge_websocket"},{"name":"/rosapi/use_sim_time"}])") << -1;
    // Exit code 1 because at least one write fails. The results come per argument: a refused
    // write, an unknown name with its reason, and an accepted write with an empty reason.
    QTest::newRow("set refused and unknown")
        << QStringList{"127.0.0.1", "set", "/camera0/camera_driver/serial_number=\"X\"", "/camera0/nope=1",
                       "/camera0/camera_driver/auto_exposure=false"}
        << 1
        << QByteArray(R"([{"name":"/camera0/camera_driver/serial_number","ok":false},
                          {"name":"/camera0/nope","ok":false,"reason":"unknown parameter"},
                          {"name":"/camera0/camera_driver/auto_exposure","ok":true,"reason":""}])")
        << QByteArray("[]") << 3;
    // The JSON number 1 does not fit the type catalogued for this parameter, so the write is
    // refused.
    QTest::newRow("set, value of the wrong type") << QStringList{"127.0.0.1", "set", "/gimbal_controller/invert_tilt=1"} << 1
                                                  << QByteArray(R"([{"name":"/gimbal_controller/invert_tilt","ok":false}])")
                                                  << QByteArray("[]") << 1;
    // A single "*" matches the services directly under /camera0/StabManager; eight lines.
    QTest::newRow("services by glob") << QStringList{"127.0.0.1", "services", "/camera0/StabManager/*"} << 0
                                      << QByteArray(R"([{"name":"/camera0/StabManager/register_config","type":"orlim_interfaces/srv/RegisterConfig"}])")
                                      << QByteArray("[]") << 8;
    // "**" takes every service below /rosapi, then the exclude glob drops the *_details services
    // again. Services of other nodes must not appear.
    QTest::newRow("services, include and exclude")
        << QStringList{"127.0.0.1", "services", "--include", "/rosapi/**", "--exclude", "/rosapi/*_details"} << 0
        << QByteArray(R"([{"name":"/rosapi/nodes","type":"rosapi/srv/Nodes"}])")
        << QByteArray(R"([{"name":"/rosapi/service_request_details"},{"name":"/gimbal_controller/get_parameters"}])") << 7;
    // A call prints one line holding ok and the service's answer under "values".
    QTest::newRow("call") << QStringList{"127.0.0.1", "call", "/rosapi/service_type", R"({"service":"/rosapi/nodes"})"} << 0
                          << QByteArray(R"([{"ok":true,"values":{"type":"rosapi/srv/Nodes"}}])") << QByteArray("[]") << 1;
    // With --defaults and older field names, the test only requires that the answer carries _found
    // true.
    QTest::newRow("call with defaults, older field names")
        << QStringList{"127.0.0.1", "call", "/camera0/RenderImage/get_config", R"({"algo_class":"render::ColorMap"})", "--defaults"} << 0
        << QByteArray(R"([{"ok":true,"values":{"_found":true}}])") << QByteArray("[]") << 1;
    // A service that answers with a failure gives exit code 1 and the generic error text.
    QTest::newRow("call refused") << QStringList{"127.0.0.1", "call", "/camera0/StabManager/register_config",
                                                 R"({"algo_class":"stab::GyroStabilizer","config_json":"{}"})"}
                                  << 1 << QByteArray(R"([{"ok":false,"error":"service call failed"}])") << QByteArray("[]") << 1;
    // The bridge's own error text for an unknown service is passed through as the error.
    QTest::newRow("call of a missing service") << QStringList{"127.0.0.1", "call", "/no/service", "{}"} << 1
                                               << QByteArray(R"([{"ok":false,"error":"Service /no/service does not exist"}])")
                                               << QByteArray("[]") << 1;
    // No bridge listens on 5011, so nothing reaches standard output; the message must go to
    // standard error, as commands() checks.
    QTest::newRow("nobody listening") << QStringList{"127.0.0.1:5011", "nodes"} << 1 << QByteArray("[]") << QByteArray("[]") << 0;
    // "follow" is not valid JSON, so no result line is printed at all.
    QTest::newRow("bad JSON value") << QStringList{"127.0.0.1", "set", "/gimbal_controller/mode=follow"} << 1
                                    << QByteArray("[]") << QByteArray("[]") << 0;
    QTest::newRow("unknown command") << QStringList{"127.0.0.1", "fly"} << 1 << QByteArray("[]") << QByteArray("[]") << 0;
    // With only "nodes", no host is given and the run fails without output.
    QTest::newRow("no host") << QStringList{"nodes"} << 1 << QByteArray("[]") << QByteArray("[]") << 0;
}

namespace {
// True when every key of want appears in line with an equal value. Nested objects are matched the
// same way, so {"values":{"_found":true}} matches a line whose values hold more keys; arrays and
// scalars must be equal as a whole. A key missing from line gives an undefined value, which never
// equals a parsed JSON value.
bool matches(const QJsonObject &line, const QJsonObject &want)
{
    for (auto it = want.begin(); it != want.end(); ++it) {
        const QJsonValue got = line.value(it.key());
        if (it.value().isObject() && got.isObject()) {
            if (!matches(got.toObject(), it.value().toObject()))
                return false;
        } else if (got != it.value()) {
            return false;
        }
    }
    return true;
}
} // namespace

// Runs one row of commands_data and applies its checks in turn.
void tst_RosCtl::commands()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QByteArray, expected);
    QFETCH(QByteArray, absent);
    QFETCH(int, lineCount);
    const Run run = orlimctl(args);
    QCOMPARE(run.exitCode, exitCode);
    // Successful runs must stay silent on standard error, and every failing run must explain
    // itself there.
    QCOMPARE(run.err.isEmpty(), exitCode == 0);
    // A row's lineCount of -1 skips only the count; the expected and absent checks still apply.
    if (lineCount >= 0)
        QCOMPARE(run.lines.size(), lineCount);
    // Each expected object must match at least one line; on failure the message shows the object
    // that matched nothing.
    for (const QJsonValue &w : QJsonDocument::fromJson(expected).array()) {
        const bool found = std::any_of(run.lines.cbegin(), run.lines.cend(), [&](const QJsonObject &l) { return matches(l, w.toObject()); });
        QVERIFY2(found, QJsonDocument(w.toObject()).toJson(QJsonDocument::Compact).constData());
    }
    // No line may match any absent object; on failure the message shows the object that did match.
    for (const QJsonValue &w : QJsonDocument::fromJson(absent).array()) {
        const bool found = std::any_of(run.lines.cbegin(), run.lines.cend(), [&](const QJsonObject &l) { return matches(l, w.toObject()); });
        QVERIFY2(!found, QJsonDocument(w.toObject()).toJson(QJsonDocument::Compact).constData());
    }
}

// A whole JSON number written to a double parameter goes as a double, and to an integer one
// as an integer, so the device accepts both.
void tst_RosCtl::setWritesTheCataloguedNumberType()
{
    // The whole number 5 goes to a double parameter and 1200.0 to an integer one; both writes must
    // be accepted and print one line each.
    const Run set = orlimctl({"127.0.0.1", "set", "/gimbal_controller/speed=5", "/camera0/camera_driver/exposure_us=1200.0"});
    QCOMPARE(set.exitCode, 0);
    QCOMPARE(set.lines.size(), 2);
    QVERIFY(set.lines.at(0).value(QLatin1String("ok")).toBool());
    QVERIFY(set.lines.at(1).value(QLatin1String("ok")).toBool());
    // Reads the gimbal parameters back to see that speed was stored as a double of 5.0, not as an
    // integer.
    const Run params = orlimctl({"127.0.0.1", "params", "--node", "/gimbal_controller"});
    const auto speed = std::find_if(params.lines.cbegin(), params.lines.cend(), [](const QJsonObject &l) {
        return l.value(QLatin1String("name")) == QLatin1String("/gimbal_controller/speed");
    });
    QVERIFY(speed != params.lines.cend());
    QCOMPARE(speed->value(QLatin1String("value")).toDouble(), 5.0);
    QCOMPARE(speed->value(QLatin1String("type")).toString(), QStringLiteral("double"));
}

void tst_RosCtl::callTimesOut()
{
    QProcess sim;
    // Only this service is made silent; this simulator gets no state directory.
    sim.start(bin("orlim-devsim"), {"--ros-port", "5012", "--ros-never-answer", "/camera0/AlgoManager/get_config"});
    QVERIFY(sim.waitForStarted(10000) && sim.waitForReadyRead(10000));
    // The 300 ms timeout replaces the default so the test ends quickly.
    const Run run = orlimctl({"127.0.0.1:5012", "call", "/camera0/AlgoManager/get_config", "{}", "--timeout", "300"});
    // The simulator is stopped before the checks, because a failing QCOMPARE returns from the slot
    // and would otherwise leave it running.
    sim.kill();
    sim.waitForFinished(10000);
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(run.lines.size(), 1);
    QCOMPARE(run.lines.first().value(QLatin1String("error")).toString(), QStringLiteral("timeout"));
    // The timeout must be reported both in the JSON line and on standard error.
    QVERIFY(run.err.contains("timeout"));
}

// One node that never answers: params prints the others and names it, set reports its
// parameters, and each command ends within its time-out.
void tst_RosCtl::silentNodeEndsEveryCommand()
{
    QProcess sim;
    // The gimbal never lists its parameters and StabManager never answers writes, so each command
    // below meets one silent node.
    sim.start(bin("orlim-devsim"), {"--ros-port", "5013", "--ros-never-answer", "/gimbal_controller/list_parameters",
                                    "--ros-never-answer", "/camera0/StabManager/set_parameters"});
    QVERIFY(sim.waitForStarted(10000) && sim.waitForReadyRead(10000));
    QElapsedTimer elapsed;
    elapsed.start();
    const Run params = orlimctl({"127.0.0.1:5013", "params", "--timeout", "300"});
    QCOMPARE(params.exitCode, 1);
    // The timeout of 300 ms is printed as 0.3 s, and only the gimbal is named because the scan
    // never reaches StabManager's writes.
    QCOMPARE(params.err, QByteArray("orlimctl: node /gimbal_controller did not answer within 0.3 s\n"));
    // The other nodes' parameters are still printed, more than 20 lines, and none belongs to the
    // silent node.
    QVERIFY(params.lines.size() > 20);
    for (const QJsonObject &line : params.lines)
        QVERIFY(line.value("node").toString() != QLatin1String("/gimbal_controller"));
    // Results come in argument order: the gimbal's parameters are unknown because it never listed
    // them, StabManager's write gets no answer, and the camera write succeeds.
    const Run set = orlimctl({"127.0.0.1:5013", "set", "/gimbal_controller/speed=10", "/camera0/StabManager/enabled=false",
                              "/camera0/camera_driver/auto_exposure=false", "--timeout", "300"});
    QCOMPARE(set.exitCode, 1);
    QCOMPARE(set.lines.size(), 3);
    QCOMPARE(set.lines.at(0), (QJsonObject{{"name", "/gimbal_controller/speed"}, {"ok", false}, {"reason", "node did not answer"}}));
    QCOMPARE(set.lines.at(1), (QJsonObject{{"name", "/camera0/StabManager/enabled"}, {"ok", false}, {"reason", "node did not answer"}}));
    QVERIFY(set.lines.at(2).value("ok").toBool());
    // A node that answers still gives its 12 parameters and exit code 0 with the same simulator.
    const Run all = orlimctl({"127.0.0.1:5013", "params", "--node", "/camera0/camera_driver", "--timeout", "300"});
    QCOMPARE(all.exitCode, 0);
    QCOMPARE(all.lines.size(), 12);
    // All three commands together must end well before the default timeouts could, showing that
    // each silent call ended after 300 ms.
    QVERIFY(elapsed.elapsed() < 30000);
    sim.kill();
    sim.waitForFinished(10000);

    // Same port, now with the node listing silent: everything that needs the list of nodes has to
    // fail.
    sim.start(bin("orlim-devsim"), {"--ros-port", "5013", "--ros-never-answer", "/rosapi/nodes"});
    QVERIFY(sim.waitForStarted(10000) && sim.waitForReadyRead(10000));
    elapsed.restart();
    const Run nodes = orlimctl({"127.0.0.1:5013", "nodes", "--timeout", "300"});
    QCOMPARE(nodes.exitCode, 1);
    QVERIFY(nodes.err.contains("no answer within 0.3 s"));
    // The parameter scan first needs the node list, so it also fails within its timeout.
    const Run scan = orlimctl({"127.0.0.1:5013", "params", "--timeout", "300"});
    QCOMPARE(scan.exitCode, 1);
    QVERIFY(elapsed.elapsed() < 20000);
    sim.kill();
    sim.waitForFinished(10000);
}

// Runs without a GUI; the .moc include is needed because the Q_OBJECT class is declared in this
// .cpp file.
QTEST_GUILESS_MAIN(tst_RosCtl)
#include "tst_rosctl.moc"
