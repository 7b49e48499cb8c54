/*
 * Runs the orlimctl command-line tool against an orlim-devsim process that serves both the board's
 * API and a download server, with one data row per scenario. road_data lists, for each row, the
 * simulator flags, the orlimctl arguments with placeholders, and the expected results: exit code,
 * stage verdicts, final board version, message checks and time and memory limits. road starts the
 * simulator on two free ports and waits for its two banners. It then prepares the package files
 * the placeholders name and runs orlimctl with a private HOME and TMPDIR, sampling its resident
 * memory while it collects the JSON lines the tool prints. After the run ends, the stage:ok
 * sequence, the inspect fields, the messages and the Version line of the board's dpkg control file
 * are compared with the row.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QVersionNumber>
#include <QtTest>

// orlimctl board … update / auto-update against orlim-devsim (board and download server):
// the stage objects, where the road stops, the exit status and what the board ends up with.
class tst_OrlimCtlUpdate : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void road_data();
    void road();
};

namespace {
// Binds a throwaway server to an ephemeral localhost port and returns the number it got; the
// server closes on return, so the port is only likely, not reserved, to be free when the simulator
// binds it, and serverPort gives 0 if listen failed.
quint16 freePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost);
    return probe.serverPort();
}

// Builds the executable path from the ORLIM_BINARY_DIR environment variable, which must be set for
// both orlim-devsim and orlimctl to be found.
QString bin(const char *name)
{
    return qEnvironmentVariable("ORLIM_BINARY_DIR") + QStringLiteral("/bin/") + QLatin1String(name);
}
} // namespace

// Each row's stages string is the space-joined sequence of stage:ok pairs as road rebuilds it from
// orlimctl's output, so a row that stops early lists the failing stage with 0 and nothing after
// it; installed is checked against the board's control file in every row and stays 2.4.0 whenever
// the run stops before install.
void tst_OrlimCtlUpdate::road_data()
{
    QTest::addColumn<QStringList>("simArgs");
    QTest::addColumn<QStringList>("args");     // {manifest}: the manifest URL; {deb}: the published package
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("stages");       // stage:ok, in order
    QTest::addColumn<QString>("installed");    // the board's version afterwards
    QTest::addColumn<QString>("inspect");      // "stage|text": that line's message holds text; plain text: the
                                               // inspect line's message is text (unchecked when empty)
    QTest::addColumn<QStringList>("settings"); // orlimctl's settings, key=value
    QTest::addColumn<int>("withinMs");         // the run ends within this time after login (0: unchecked)

    // The full successful auto-update sequence, seven stages all ok, reused by the rows expected
    // to run to the end.
    const QString all = QStringLiteral("connect:1 download:1 upload:1 inspect:1 verify:1 install:1 reread:1");
    // road replaces {manifest} with the simulator's manifest URL on the chosen manifest port.
    const QStringList autoUpdate{"auto-update", "--manifest", "{manifest}"};
    QTest::newRow("auto-update installs and re-reads") << QStringList{} << autoUpdate << 0 << all << "2.6.0" << QString() << QStringList{} << 0;
    // The four signature faults of the simulator (foreign, bad, silent, none) all end at verify:0
    // with exit 1 and leave 2.4.0 installed, while inspect still reports ok.
    QTest::newRow("foreign signature stops before install")
        << QStringList{"--signature", "foreign"} << autoUpdate << 1
        << "connect:1 download:1 upload:1 inspect:1 verify:0" << "2.4.0" << QString() << QStringList{} << 0;
    QTest::newRow("BADSIG naming the trusted key stops before install")
        << QStringList{"--signature", "bad"} << autoUpdate << 1 << "connect:1 download:1 upload:1 inspect:1 verify:0"
        << "2.4.0" << QString() << QStringList{} << 0;
    QTest::newRow("verification naming no key stops before install")
        << QStringList{"--signature", "silent"} << autoUpdate << 1 << "connect:1 download:1 upload:1 inspect:1 verify:0"
        << "2.4.0" << QString() << QStringList{} << 0;
    QTest::newRow("no signature stops before install")
        << QStringList{"--signature", "none"} << autoUpdate << 1 << "connect:1 download:1 upload:1 inspect:1 verify:0"
        << "2.4.0" << QString() << QStringList{} << 0;
    // The three manifest faults all end at download:0, so no upload, inspect or install stage line
    // appears in the output.
    QTest::newRow("wrong SHA-256 stops before upload")
        << QStringList{"--manifest-fault", "wrong-sha256"} << autoUpdate << 1 << "connect:1 download:0" << "2.4.0" << QString() << QStringList{} << 0;
    QTest::newRow("manifest without checksum stops before download")
        << QStringList{"--manifest-fault", "no-sha256"} << autoUpdate << 1 << "connect:1 download:0" << "2.4.0" << QString() << QStringList{} << 0;
    QTest::newRow("manifest without artifacts") << QStringList{"--manifest-fault", "no-artifacts"} << autoUpdate << 1
                                                << "connect:1 download:0" << "2.4.0" << QString() << QStringList{} << 0;
    // A failing installer ends at install:0; an installer that reports success while the re-read
    // still shows 2.4.0 ends at reread:0, so the re-read stage is what catches the version not
    // having changed.
    QTest::newRow("installer fails") << QStringList{"--install", "fail"} << autoUpdate << 1
                                     << "connect:1 download:1 upload:1 inspect:1 verify:1 install:0" << "2.4.0" << QString() << QStringList{} << 0;
    QTest::newRow("installer reports success, old version stays")
        << QStringList{"--install", "wrong-version"} << autoUpdate << 1
        << "connect:1 download:1 upload:1 inspect:1 verify:1 install:1 reread:0" << "2.4.0" << QString() << QStringList{} << 0;
    // update takes a local package path instead of a manifest, so no download stage appears;
    // --verify-only stops after verify with exit 0 and installs nothing.
    QTest::newRow("update --verify-only") << QStringList{} << QStringList{"update", "{deb}", "--verify-only"} << 0
                                          << "connect:1 upload:1 inspect:1 verify:1" << "2.4.0" << QString() << QStringList{} << 0;
    // Publishing 2.4.0, the version already on the board, gives a re-install: the inspect message
    // must equal the given text exactly, and road checks that reinstall is true because the
    // package version equals 2.4.0.
    QTest::newRow("update of the installed version re-installs it")
        << QStringList{"--manifest-version", "2.4.0"} << QStringList{"update", "{deb}"} << 0
        << "connect:1 upload:1 inspect:1 verify:1 install:1 reread:1" << "2.4.0" << "re-install of 2.4.0" << QStringList{} << 0;
    // The same fingerprint string appears in road's {named} file name and in a manifest version
    // below; those rows check that a name or version containing it does not count as a valid
    // signature.
    const QString trusted = QStringLiteral("8C21D4E0B7F95A3316E2C0D94A7B58E1F0263D9C");
    // {named} is a copy of the published package under a file name containing the fingerprint;
    // verification must still fail, and the inspect message must read exactly "update available".
    QTest::newRow("update of a file named after the trusted key, signed by another key")
        << QStringList{"--signature", "foreign"} << QStringList{"update", "{named}"} << 1
        << "connect:1 upload:1 inspect:1 verify:0" << "2.4.0" << "update available" << QStringList{} << 0;
    QTest::newRow("update of a file named after the trusted key, no key named")
        << QStringList{"--signature", "silent"} << QStringList{"update", "{named}"} << 1
        << "connect:1 upload:1 inspect:1 verify:0" << "2.4.0" << QString() << QStringList{} << 0;
    // The manifest announces a version string built from the fingerprint while the package says
    // 2.6.0; inspect fails, and its French mismatch message is compared word for word.
    QTest::newRow("auto-update: manifest version named after the trusted key")
        << QStringList{"--manifest-version", "fingerprint-" + trusted, "--package-version", "2.6.0", "--signature", "silent"}
        << autoUpdate << 1 << "connect:1 download:1 upload:1 inspect:0" << "2.4.0"
        << "Paquet inattendu: zenith-project 2.6.0 (attendu zenith-project fingerprint-" + trusted + ")" << QStringList{} << 0;
    // A 3.0.0 announcement with a 1.0.0 package also fails at inspect: the package's version must
    // match the manifest's, not merely carry a signature.
    QTest::newRow("auto-update: 3.0.0 announced, signed 1.0.0 published")
        << QStringList{"--manifest-version", "3.0.0", "--package-version", "1.0.0"} << autoUpdate << 1
        << "connect:1 download:1 upload:1 inspect:0" << "2.4.0"
        << "Paquet inattendu: zenith-project 1.0.0 (attendu zenith-project 3.0.0)" << QStringList{} << 0;
    const QString older = QStringLiteral("older than the installed version (use --allow-downgrade)");
    // With 2.0.0 published over 2.4.0, auto-update and update both stop at inspect with the
    // downgrade message unless --allow-downgrade is given; with it the full sequence runs and the
    // board ends at 2.0.0, and for update the flag is accepted before {deb} as well.
    QTest::newRow("auto-update to an older version is refused")
        << QStringList{"--manifest-version", "2.0.0"} << autoUpdate << 1 << "connect:1 download:1 upload:1 inspect:0"
        << "2.4.0" << older << QStringList{} << 0;
    QTest::newRow("auto-update to an older version with --allow-downgrade")
        << QStringList{"--manifest-version", "2.0.0"} << autoUpdate + QStringList{"--allow-downgrade"} << 0 << all
        << "2.0.0" << QString() << QStringList{} << 0;
    QTest::newRow("update to an older version is refused")
        << QStringList{"--manifest-version", "2.0.0"} << QStringList{"update", "{deb}"} << 1 << "connect:1 upload:1 inspect:0"
        << "2.4.0" << older << QStringList{} << 0;
    QTest::newRow("update to an older version with --allow-downgrade")
        << QStringList{"--manifest-version", "2.0.0"} << QStringList{"update", "--allow-downgrade", "{deb}"} << 0
        << "connect:1 upload:1 inspect:1 verify:1 install:1 reread:1" << "2.0.0" << QString() << QStringList{} << 0;
    // --verify-only passes inspect even for 2.0.0 and stops after verify, so the board keeps
    // 2.4.0.
    QTest::newRow("--verify-only never refuses an older version")
        << QStringList{"--manifest-version", "2.0.0"} << QStringList{"update", "{deb}", "--verify-only"} << 0
        << "connect:1 upload:1 inspect:1 verify:1" << "2.4.0" << QString() << QStringList{} << 0;
    // {truncated} is the published package cut to half its size by road; inspect reports failure
    // and nothing is installed.
    QTest::newRow("truncated package is refused before install")
        << QStringList{} << QStringList{"update", "{truncated}"} << 1 << "connect:1 upload:1 inspect:0" << "2.4.0" << QString() << QStringList{} << 0;
    // Without a file argument the exit code is 2, and the empty stages string means orlimctl
    // prints no stage line at all, not even connect.
    QTest::newRow("update without a file is wrong usage") << QStringList{} << QStringList{"update"} << 2 << QString()
                                                          << "2.4.0" << QString() << QStringList{} << 0;

    // Hostile servers: the run ends, bounded, within the time-out.
    const QStringList caps{"update/max_artifact_mb=1", "update/transfer_timeout_s=2"};
    // Each hostile-server row writes caps into orlimctl's settings (1 MiB artifact limit, 2 s
    // transfer timeout) and sets withinMs, so road also checks the time from the connect line,
    // memory growth below 50 MiB and an emptied tmp folder; the "download|..." form requires the
    // download line's message to contain the text.
    QTest::newRow("endless manifest") << QStringList{"--manifest-fault", "endless"} << autoUpdate << 1
                                      << "connect:1 download:0" << "2.4.0" << "download|manifest too large" << caps << 5000;
    // road replaces {manifestPort} in the simulator arguments, so the redirect points at the
    // simulator's own manifest port under the name localhost, and the download stage must refuse
    // it.
    QTest::newRow("302 to another host") << QStringList{"--artifact-redirect", "http://localhost:{manifestPort}/x.deb"}
                                         << autoUpdate << 1 << "connect:1 download:0" << "2.4.0"
                                         << "download|redirect to localhost refused" << caps << 5000;
    // With no announced size and the simulator's package padding, the artifact grows past the 1
    // MiB cap, and the download must stop on the cap alone, within 10 s of connect.
    QTest::newRow("no size, past the cap") << QStringList{"--manifest-fault", "no-size", "--package-padding", "3"}
                                           << autoUpdate << 1 << "connect:1 download:0" << "2.4.0"
                                           << "download|larger than 1 MiB without an announced size" << caps << 10000;
    // A stalled artifact must end with the 2 s no-data message within 6 s of connect.
    QTest::newRow("stalled artifact") << QStringList{"--artifact-stall"} << autoUpdate << 1 << "connect:1 download:0"
                                      << "2.4.0" << "download|no data for 2 s" << caps << 6000;
}
// Every placeholder in args is resolved before orlimctl starts, and the simulator must be
// listening on both ports first; output is gathered during the run and parsed only after the
// process has ended.
void tst_OrlimCtlUpdate::road()
{
    QFETCH(QStringList, simArgs);
    QFETCH(QStringList, args);
    QFETCH(QStringList, settings);
    QFETCH(int, withinMs);

    // Simulator state, package copies, orlimctl's home and its temp folder all live in this
    // directory and are removed with it when the row ends.
    QTemporaryDir dir;
    const quint16 apiPort = freePort();
    const quint16 manifestPort = freePort();
    QProcess sim;
    // Simulator errors go straight to the test's stderr, so only its standard output is read for
    // the banners.
    sim.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    for (QString &a : simArgs)
        a.replace("{manifestPort}", QString::number(manifestPort));
    // Rows that set their own --manifest-version keep it; all others publish 2.6.0, the version
    // the full-sequence rows expect to find installed.
    const QStringList version = simArgs.contains("--manifest-version") ? QStringList{} : QStringList{"--manifest-version", "2.6.0"};
    sim.start(bin("orlim-devsim"), QStringList{"--api-port", QString::number(apiPort), "--manifest-port",
                                               QString::number(manifestPort), "--state-dir", dir.filePath("state")}
                                       + version + simArgs);
    QVERIFY(sim.waitForStarted(5000));
    // The guard stops the simulator on every way out of road, including the early return of a
    // failed QVERIFY.
    auto stop = qScopeGuard([&] {
        sim.terminate();
        sim.waitForFinished(5000);
    });
    // Both services announce themselves on standard output once they listen.
    QByteArray banner;
    // Banner bytes accumulate across polls, so two "orlim-devsim:" markers that arrive split over
    // several reads still count.
    QTRY_VERIFY_WITH_TIMEOUT((banner += sim.readAllStandardOutput()).count("orlim-devsim:") >= 2, 60000);

    // The simulator's state/release folder holds the published package; with several .deb files
    // the last in entryList order wins, and with none deb stays empty and no truncated copy is
    // made.
    QString deb;
    for (const QString &f : QDir(dir.filePath("state/release")).entryList({"*.deb"}))
        deb = dir.filePath("state/release/") + f;
    if (!deb.isEmpty()) {
        QFile whole(deb);
        QVERIFY(whole.open(QIODevice::ReadOnly));
        QFile cut(dir.filePath("zenith-project_cut.deb"));
        QVERIFY(cut.open(QIODevice::WriteOnly));
        // Writes the first half of the package's bytes, e.g. 1000 of a 2000-byte file, as the
        // {truncated} file; cut is closed when it leaves scope.
        cut.write(whole.read(whole.size() / 2));
    }
    for (QString &a : args) {
        a.replace("{truncated}", dir.filePath("zenith-project_cut.deb"));
        a.replace("{manifest}", QStringLiteral("http://127.0.0.1:%1/Korvex/latest/manifest.json").arg(manifestPort));
        a.replace("{deb}", deb);
        // {named} must be the whole argument; the copy carries the same bytes under a name holding
        // the fingerprint, and QFile::copy fails if the target already exists.
        if (a == QLatin1String("{named}")) {
            a = dir.filePath("zenith-fingerprint-8C21D4E0B7F95A3316E2C0D94A7B58E1F0263D9C.deb");
            QVERIFY(QFile::copy(deb, a));
        }
    }

    // orlimctl's settings (no organisation name: Qt's fallback folder).
    if (!settings.isEmpty()) {
        // With no organisation name set, QSettings uses this "Unknown Organization" folder under
        // XDG_CONFIG_HOME, which the environment below points into the temporary home.
        QDir().mkpath(dir.filePath("home/.config/Unknown Organization"));
        QFile conf(dir.filePath("home/.config/Unknown Organization/orlimctl.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[update]\n");
        // section('/', 1) drops the group prefix, so "update/max_artifact_mb=1" is written as
        // "max_artifact_mb=1" under the [update] header.
        for (const QString &kv : std::as_const(settings))
            conf.write(kv.section('/', 1).toUtf8() + '\n');
    }
    // TMPDIR points here so that whatever orlimctl keeps during the run lands in a folder road can
    // check for emptiness afterwards.
    QDir().mkpath(dir.filePath("tmp"));
    QProcess cli;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", dir.filePath("home"));
    env.insert("XDG_CONFIG_HOME", dir.filePath("home/.config"));
    env.insert("TMPDIR", dir.filePath("tmp"));
    // Removing the session bus address keeps the run away from the tester's own D-Bus session.
    env.remove("DBUS_SESSION_BUS_ADDRESS");
    cli.setProcessEnvironment(env);
    cli.start(bin("orlimctl"), QStringList{"board", QStringLiteral("127.0.0.1:%1").arg(apiPort)} + args);
    QVERIFY(cli.waitForStarted(10000));
    // Resident memory from the login on, read through /proc while the run goes.
    QByteArray out;
    QElapsedTimer clock;
    // baseKb stays -1 until the first connect stage line is seen; peakKb keeps the highest sample
    // from then on.
    qint64 baseKb = -1;
    qint64 peakKb = 0;
    // Reads the VmRSS line of orlimctl's Linux /proc status file, e.g. "VmRSS:   12345 kB", and
    // takes the first number after the label; it returns -1 when the file cannot be opened, as
    // happens once the process is gone, or when the line is absent.
    const auto residentKb = [&]() -> qint64 {
        QFile status(QStringLiteral("/proc/%1/status").arg(cli.processId()));
        if (!status.open(QIODevice::ReadOnly))
            return -1;
        for (const QByteArray &line : status.readAll().split('\n')) {
            if (line.startsWith("VmRSS:"))
                return line.mid(6).trimmed().split(' ').value(0).toLongLong();
        }
        return -1;
    };
    QElapsedTimer total;
    total.start();
    // Polls about every 20 ms for up to 3 minutes, reading output and sampling memory on each
    // pass; a run still going after that falls through to the waitForFinished below.
    while (cli.state() != QProcess::NotRunning && total.elapsed() < 180000) {
        cli.waitForReadyRead(20);
        out += cli.readAllStandardOutput();
        const qint64 kb = residentKb();
        // The withinMs clock starts when the connect stage line first appears, not when the
        // process starts, so start-up before the login is not counted.
        if (baseKb < 0 && out.contains("\"stage\":\"connect\"")) {
            baseKb = kb;
            clock.start();
        }
        if (baseKb >= 0)
            peakKb = qMax(peakKb, kb);
    }
    // Either the process ended inside the loop, or it gets 10 more seconds; output still buffered
    // is read after it exits.
    QVERIFY(cli.state() == QProcess::NotRunning || cli.waitForFinished(10000));
    out += cli.readAllStandardOutput();
    QTEST(cli.exitCode(), "exitCode");
    // Only hostile-server rows set withinMs; for them the time from connect, memory growth under
    // 50 × 1024 = 51200 kB and an empty tmp folder are checked.
    if (withinMs > 0) {
        QVERIFY(clock.isValid());
        QVERIFY2(clock.elapsed() < withinMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY2(peakKb - baseKb < 50 * 1024, qPrintable(QStringLiteral("%1 kB -> %2 kB").arg(baseKb).arg(peakKb)));
        // The run's private folder is gone, and with it whatever was downloaded.
        QCOMPARE(QDir(dir.filePath("tmp")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }

    QStringList stages;
    // Every non-empty output line must be one JSON object with stage, ok and message; a line that
    // is not JSON parses to an empty object and fails the check, with the line as the message.
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        QVERIFY2(o.contains("stage") && o.contains("ok") && o.contains("message"), line.constData());
        // E.g. {"stage":"verify","ok":false,...} becomes "verify:0".
        stages << o.value("stage").toString() + ':' + (o.value("ok").toBool() ? '1' : '0');
        if (o.value("stage") == QLatin1String("inspect")) {
            // Every inspect line must report 2.4.0 as installed, the version each row starts from,
            // and updateNeeded must be true exactly when the package version is non-empty and
            // newer than 2.4.0: 2.6.0 gives true, while 2.0.0 and 2.4.0 give false.
            QCOMPARE(o.value("installed").toString(), QStringLiteral("2.4.0"));
            const QString installer = o.value("installer").toString();
            QCOMPARE(o.value("updateNeeded").toBool(),
                     !installer.isEmpty()
                         && QVersionNumber::compare(QVersionNumber::fromString(installer), QVersionNumber(2, 4, 0)) > 0);
            QFETCH(QString, inspect);
            // Plain inspect text is compared with the whole message; "stage|text" rows are checked
            // after the loop instead.
            if (!inspect.isEmpty() && !inspect.contains('|'))
                QCOMPARE(o.value("message").toString(), inspect);
            // reinstall must be true only when the package version equals the installed 2.4.0.
            QCOMPARE(o.value("reinstall").toBool(), installer == QLatin1String("2.4.0"));
        }
    }
    QTEST(stages.join(' '), "stages");
    QFETCH(QString, inspect);
    // The part before '|' names a stage and the rest must appear in that stage's message; at least
    // one line of that stage must exist.
    if (inspect.contains('|')) {
        bool seen = false;
        for (const QByteArray &line : out.split('\n')) {
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            if (o.value("stage").toString() == inspect.section('|', 0, 0)) {
                seen = true;
                QVERIFY2(o.value("message").toString().contains(inspect.section('|', 1)), line.constData());
            }
        }
        QVERIFY(seen);
    }

    // The simulator keeps the board's installed package state in this control file, and its
    // Version: line is compared with the row in every case, failed runs included.
    QFile control(dir.filePath("state/board/sys/dpkg/zenith-project.control"));
    QVERIFY(control.open(QIODevice::ReadOnly));
    QTEST(QRegularExpression("^Version: (.*)$", QRegularExpression::MultilineOption)
              .match(QString::fromUtf8(control.readAll()))
              .captured(1),
          "installed");
}

// Runs without a GUI application object, since the test only drives processes.
QTEST_GUILESS_MAIN(tst_OrlimCtlUpdate)
#include "tst_orlimctlupdate.moc"
