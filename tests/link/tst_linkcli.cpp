// orlimctl link against orlim-devsim, both as child processes (the test runs in a private
// network namespace, so the fixed port numbers cannot meet anything else).
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

// Each slot launches orlimctl, orlim-devsim or both through `start()`, so every child shares one
// temporary home. It then judges the run by the exit code, stderr text, and the JSON event lines
// orlimctl prints on stdout.
class TstLinkCli : public QObject
{
    Q_OBJECT
private slots:
    // Runs once before every slot. It writes `configActionZephra.json` with two ids, which is
    // where the zephra row of `linksShowsDataAndWritesBack` gets its expected functions count of
    // 2. The quarlo row expects 0, and no file is written for that family.
    void initTestCase();
    void linksShowsDataAndWritesBack_data();
    void linksShowsDataAndWritesBack();
    void failsWithoutDevice();
    void healthEverySecondAndAtExit();
    void twoLinkProcessesOnOnePortEachHearTheirDevice();
    void refusedValueExitsWithTheReason();
    void devsimRejectsBadLinkFaults_data();
    void devsimRejectsBadLinkFaults();
    // Each `rejectsBadUsage` row is a usage mistake: no connection string, a `--set` value with no
    // path before its `=`, and a non-numeric `--seconds`.
    void rejectsBadUsage_data();
    void rejectsBadUsage();

private:
    // Every tool path is built from `ORLIM_BINARY_DIR`, so that variable must name the build tree
    // that holds `bin/`.
    static QString bin(const char *name) { return qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/") + QLatin1String(name); }
    // `events` splits stdout on newlines and skips empty lines. Each remaining line becomes a
    // `QJsonObject`. A line that is not a JSON object yields an empty object, so checks on it see
    // missing keys instead of failing here.
    static QList<QJsonObject> events(const QByteArray &out);
    static quint16 freePort();
    void start(QProcess &process, const char *name, const QStringList &args);
    bool startSim(QProcess &sim, const QString &address, quint16 port, const QString &family);

    // One temporary directory for the whole run. `start()` makes it `HOME` and the root of the XDG
    // data and config folders for every child process.
    QTemporaryDir m_home;
};

void TstLinkCli::initTestCase()
{
    QVERIFY(m_home.isValid());
    // Functions published for the first family, where orlimctl's data folder is.
    const QString dir = m_home.path() + QStringLiteral("/data/orlimctl/ZiruvuDizoduvav");
    QVERIFY(QDir().mkpath(dir));
    QFile f(dir + QStringLiteral("/configActionZephra.json"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // `write` returns the byte count, or -1 on error, so `> 0` only proves something was written.
    // The file is closed when `f` goes out of scope.
    QVERIFY(f.write(R"({"ref":[{"id":"stow"},{"id":"lookDown"}]})") > 0);
}

// The tools look for files in the user's data folders: give them a home of their own.
void TstLinkCli::start(QProcess &process, const char *name, const QStringList &args)
{
    // Copying the system environment keeps everything else the tools need. Only the three folder
    // variables are overridden, so every file lookup lands inside `m_home`.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), m_home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home.path() + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.path() + QStringLiteral("/config"));
    process.setProcessEnvironment(env);
    // Starting is asynchronous. Callers must follow with `waitForStarted` or `waitForFinished`
    // before reading output or exit codes.
    process.start(bin(name), args);
}

QList<QJsonObject> TstLinkCli::events(const QByteArray &out)
{
    QList<QJsonObject> list;
    for (const QByteArray &line : out.split('\n')) {
        if (!line.isEmpty())
            list << QJsonDocument::fromJson(line).object();
    }
    return list;
}

quint16 TstLinkCli::freePort()
{
    QUdpSocket s;
    // Port 0 lets the system choose. The socket closes when `s` leaves scope, so the number is
    // returned unbound: a simulator can take it, or it serves as a port nothing listens on.
    s.bind(QHostAddress::AnyIPv4, 0);
    return s.localPort();
}

// Per row: the devsim family, the product name the product event must carry, the `--set` argument,
// the category and property where the written value must reappear, that value, and the count the
// functions event must report.
void TstLinkCli::linksShowsDataAndWritesBack_data()
{
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("product");
    QTest::addColumn<QString>("set");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("property");
    QTest::addColumn<double>("expected");
    QTest::addColumn<int>("functions");
    QTest::newRow("zephra-mode") << "zephra" << "Zephra" << "gimbal/SETMODE/mode=2" << "STATUS" << "mode" << 2.0 << 2;
    QTest::newRow("quarlo-yaw") << "quarlo" << "Quarlo" << "gimbal/SETANGLES/yaw=12.5" << "ATTITUDE" << "yaw" << 12.5
                                << 0;
}

void TstLinkCli::linksShowsDataAndWritesBack()
{
    QFETCH(QString, family);
    QFETCH(QString, product);
    QFETCH(QString, set);
    QFETCH(QString, category);
    QFETCH(QString, property);
    QFETCH(double, expected);
    QFETCH(int, functions);

    const quint16 port = freePort();
    QProcess sim;
    start(sim, "orlim-devsim", {"--bind", "127.0.0.2", "--link-port", QString::number(port), "--family", family});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray simLog;
    // devsim is taken as ready once "gimbal" shows on its stderr. `readAllStandardError` drains
    // the buffer, so `simLog` accumulates across polls; a word split over two reads still matches,
    // and the whole log is printed on timeout.
    QTRY_VERIFY2_WITH_TIMEOUT((simLog += sim.readAllStandardError()).contains("gimbal"), simLog.constData(), 5000);

    QProcess ctl;
    // `--seconds 3` bounds the link run. The 20-second wait is only a margin for slow machines.
    start(ctl, "orlimctl", {"link", QStringLiteral("udp:127.0.0.2:%1").arg(port), "--seconds", "3", "--set", set});
    QVERIFY(ctl.waitForFinished(20000));
    sim.kill();
    sim.waitForFinished(3000);
    QCOMPARE(ctl.exitCode(), 0);

    const auto list = events(ctl.readAllStandardOutput());
    // The first event must be status 1 before any connection. Connection shows later as status 3.
    QVERIFY(list.size() > 5);
    QCOMPARE(list.at(0).value("event").toString(), QStringLiteral("status"));
    QCOMPARE(list.at(0).value("status").toInt(), 1);
    bool connected = false;
    bool productSeen = false;
    bool functionsSeen = false;
    bool writtenBack = false;
    // `connected` latches on any status 3. `productSeen` and `functionsSeen` are overwritten by
    // each matching event, so only the last product and functions events decide. For the quarlo
    // row, a yaw of 12.495 passes the 0.01 tolerance and 12.48 fails.
    for (const QJsonObject &e : list) {
        const QString kind = e.value("event").toString();
        if (kind == QLatin1String("status") && e.value("status").toInt() == 3)
            connected = true;
        else if (kind == QLatin1String("product"))
            productSeen = e.value("product").toString() == product;
        else if (kind == QLatin1String("functions"))
            functionsSeen = e.value("count").toInt(-1) == functions;
        else if (kind == QLatin1String("data") && e.value("device").toString() == QLatin1String("gimbal")
                 && e.value("category").toString() == category
                 && qAbs(e.value("values").toObject().value(property).toDouble() - expected) < 0.01)
            writtenBack = true;
    }
    QVERIFY(connected);
    QVERIFY(productSeen);
    QVERIFY(functionsSeen);
    QVERIFY2(writtenBack, "the written value never came back in the Status stream");
}

void TstLinkCli::failsWithoutDevice()
{
    QProcess ctl;
    // Nothing is bound on this fresh port, so the link never gets an answer and must exit with 1.
    start(ctl, "orlimctl", {"link", QStringLiteral("udp:127.0.0.2:%1").arg(freePort()), "--seconds", "1"});
    QVERIFY(ctl.waitForFinished(10000));
    QCOMPARE(ctl.exitCode(), 1);
    // Waiting, then the disconnect on the way out; never degraded or connected.
    QList<int> statuses;
    // Events without a status key count as -1. The list must therefore be exactly two status
    // events, 1 then 0, with nothing else printed.
    for (const QJsonObject &e : events(ctl.readAllStandardOutput()))
        statuses << e.value("status").toInt(-1);
    QCOMPARE(statuses, (QList<int>{1, 0}));
}

void TstLinkCli::healthEverySecondAndAtExit()
{
    const quint16 port = freePort();
    QProcess sim;
    start(sim, "orlim-devsim",
          {"--bind", "127.0.0.2", "--link-port", QString::number(port), "--link-loss", "0.1", "--link-seed", "5"});
    QVERIFY(sim.waitForStarted(5000));
    QByteArray simLog;
    QTRY_VERIFY2_WITH_TIMEOUT((simLog += sim.readAllStandardError()).contains("gimbal"), simLog.constData(), 5000);

    QProcess ctl;
    start(ctl, "orlimctl", {"link", QStringLiteral("udp:127.0.0.2:%1").arg(port), "--seconds", "3", "--health"});
    QVERIFY(ctl.waitForFinished(20000));
    sim.kill();
    sim.waitForFinished(3000);
    QCOMPARE(ctl.exitCode(), 0);

    // `QJsonObject::keys()` returns keys sorted. This list must stay alphabetical and complete,
    // because any added or missing health member fails the comparison at 181.
    const QStringList members{"connectedMs", "crcErrorRate", "crcErrors", "event", "frameRate", "lastFrameAgeMs",
                              "parseErrors", "probeRttMs", "reengagements", "rxBytes", "rxFrames", "state"};
    const auto list = events(ctl.readAllStandardOutput());
    QList<QJsonObject> health;
    int lastHealthAt = -1;
    for (int i = 0; i < list.size(); ++i) {
        if (list.at(i).value("event").toString() != QLatin1String("health"))
            continue;
        QCOMPARE(list.at(i).keys(), members);
        health << list.at(i);
        lastHealthAt = i;
    }
    // One a second, and the last one before the link is closed on the way out.
    QVERIFY2(health.size() >= 3 && health.size() <= 4, qPrintable(QString::number(health.size())));
    QCOMPARE(lastHealthAt, list.size() - 2);
    QCOMPARE(list.constLast().value("status").toInt(), 0);
    const QJsonObject final = health.constLast();
    QVERIFY(final.value("rxFrames").toInt() > 20);
    QVERIFY(final.value("frameRate").toDouble() > 10);
    QVERIFY(final.value("connectedMs").toInt() > 1000);
    QVERIFY(final.value("probeRttMs").toInt() >= 0);
    QVERIFY(final.value("state").toString() != QLatin1String("silent"));
}

// `startSim` does the same start-and-wait-for-"gimbal" sequence as `linksShowsDataAndWritesBack`.
// It returns false instead of failing, so callers can wrap it in `QVERIFY`.
bool TstLinkCli::startSim(QProcess &sim, const QString &address, quint16 port, const QString &family)
{
    start(sim, "orlim-devsim", {"--bind", address, "--link-port", QString::number(port), "--family", family});
    if (!sim.waitForStarted(5000))
        return false;
    QByteArray log;
    // `qWaitFor` processes events while polling for up to 5 seconds. `log` accumulates for the
    // same reason as `simLog` above.
    return QTest::qWaitFor([&] { return (log += sim.readAllStandardError()).contains("gimbal"); }, 5000);
}

void TstLinkCli::twoLinkProcessesOnOnePortEachHearTheirDevice()
{
    // Two devices of one product on one link port, and a link to each from two programs.
    const quint16 port = freePort();
    QProcess zephra;
    QProcess quarlo;
    QVERIFY(startSim(zephra, "127.0.0.2", port, "zephra"));
    // Both simulators share one port number on different loopback addresses, so only the address
    // distinguishes the two devices.
    QVERIFY(startSim(quarlo, "127.0.0.3", port, "quarlo"));
    QProcess first;
    QProcess second;
    start(first, "orlimctl", {"link", QStringLiteral("udp:127.0.0.2:%1").arg(port), "--seconds", "5", "--health"});
    QVERIFY(first.waitForStarted(5000));
    QTest::qWait(500); // the second binds last: the one a shared, unconnected port would favour
    // Started half a second later with one second less, the second link finishes before the first
    // does.
    start(second, "orlimctl", {"link", QStringLiteral("udp:127.0.0.3:%1").arg(port), "--seconds", "4", "--health"});
    QVERIFY(first.waitForFinished(20000));
    QVERIFY(second.waitForFinished(20000));
    for (QProcess *sim : {&zephra, &quarlo}) {
        sim->kill();
        sim->waitForFinished(3000);
    }
    // Each link process is paired with the only product it may report: the one simulated at the
    // address it was given.
    const QList<std::pair<QProcess *, QString>> links{{&first, "Zephra"}, {&second, "Quarlo"}};
    for (const auto &[ctl, product] : links) {
        QCOMPARE(ctl->exitCode(), 0);
        const auto list = events(ctl->readAllStandardOutput());
        QStringList products;
        QList<int> ages; // of the last frame, at each figure once connected
        bool connected = false;
        for (const QJsonObject &e : list) {
            const QString kind = e.value("event").toString();
            if (kind == QLatin1String("product"))
                products << e.value("product").toString();
            else if (kind == QLatin1String("status"))
                connected = connected || e.value("status").toInt() == 3;
            else if (kind == QLatin1String("health") && connected)
                ages << e.value("lastFrameAgeMs").toInt();
        }
        // Comparing against a one-element list demands exactly one product event, naming the
        // link's own device. A product from the other simulator fails here.
        QCOMPARE(products, QStringList{product});
        QVERIFY2(ages.size() >= 3, qPrintable(product));
        for (int age : std::as_const(ages))
            QVERIFY2(age >= 0 && age < 1000, qPrintable(QStringLiteral("%1: %2 ms").arg(product).arg(age)));
    }
}

void TstLinkCli::refusedValueExitsWithTheReason()
{
    const quint16 port = freePort();
    QProcess sim;
    QVERIFY(startSim(sim, "127.0.0.2", port, "zephra"));
    QProcess ctl;
    start(ctl, "orlimctl", {"link", QStringLiteral("udp:127.0.0.2:%1").arg(port), "--seconds", "5", "--set",
                            "gimbal/SETMODE/mode=70000"});
    QVERIFY(ctl.waitForFinished(20000));
    // The pause gives devsim time to log anything that reached it before it is killed and its
    // stderr read at 265.
    QTest::qWait(300);
    sim.kill();
    sim.waitForFinished(3000);
    QCOMPARE(ctl.exitCode(), 1);
    const QByteArray err = ctl.readAllStandardError();
    QVERIFY2(err.contains("gimbal/SETMODE/mode: 70000 is outside 0..5"), err.constData());
    // Nothing reached the gimbal but the probe.
    const QByteArray simLog = sim.readAllStandardError();
    QVERIFY2(!simLog.contains("id=0x01"), simLog.constData());
}

// Each row pairs a bad fault option with the option name that must follow "orlim-devsim: " on
// stderr. The pause rows show the value needs a second part after a colon, and a non-negative
// first part.
void TstLinkCli::devsimRejectsBadLinkFaults_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error");
    QTest::newRow("loss above one") << QStringList{"--link-loss", "1.5"} << "--link-loss";
    QTest::newRow("corrupt not a number") << QStringList{"--link-corrupt", "x"} << "--link-corrupt";
    QTest::newRow("negative delay") << QStringList{"--link-delay", "-5"} << "--link-delay";
    QTest::newRow("pause without length") << QStringList{"--link-pause", "3"} << "--link-pause";
    QTest::newRow("negative pause") << QStringList{"--link-pause", "-1:2"} << "--link-pause";
    QTest::newRow("garbage not a number") << QStringList{"--link-garbage", "lots"} << "--link-garbage";
}

void TstLinkCli::devsimRejectsBadLinkFaults()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    QProcess sim;
    start(sim, "orlim-devsim", QStringList{"--bind", "127.0.0.2", "--link-port", QString::number(freePort())} + args);
    // devsim must exit on its own. If it keeps running, the wait returns false and the row fails.
    QVERIFY(sim.waitForFinished(10000));
    QCOMPARE(sim.exitCode(), 1);
    QVERIFY(sim.readAllStandardError().contains(("orlim-devsim: " + error).toUtf8()));
}

void TstLinkCli::rejectsBadUsage_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::newRow("no-connection-string") << QStringList{"link"};
    QTest::newRow("set-without-path") << QStringList{"link", "udp:127.0.0.2:5001", "--set", "mode=2"};
    QTest::newRow("bad-seconds") << QStringList{"link", "udp:127.0.0.2:5001", "--seconds", "x"};
}

void TstLinkCli::rejectsBadUsage()
{
    QFETCH(QStringList, args);
    QProcess ctl;
    start(ctl, "orlimctl", args);
    QVERIFY(ctl.waitForFinished(10000));
    // Usage errors exit with 2, apart from the 1 that failed links return in `failsWithoutDevice`
    // and `refusedValueExitsWithTheReason`.
    QCOMPARE(ctl.exitCode(), 2);
}

// A `QCoreApplication` event loop is needed, because `QProcess` I/O and the `QTRY` and `qWait`
// helpers all run on it.
QTEST_GUILESS_MAIN(TstLinkCli)
#include "tst_linkcli.moc"
