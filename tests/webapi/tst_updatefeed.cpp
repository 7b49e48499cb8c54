/*
 * Runs UpdateFeed and DeviceUpdateService against a ManifestServer on loopback, with a new server
 * per test that serves version 2.5.0 unless a test changes it. Most tests drive one fetch at a
 * time through fetchAndWait(), then compare the feed's state, manifest, entity tag and error text,
 * the requests the server recorded, and the counts of signals caught by QSignalSpy. The cases
 * cover conditional requests and 304 answers, reporting only real manifest changes, keeping the
 * last good manifest across failures, ignoring a second fetch while one runs, polling, the
 * service's numeric update status and the manifestUrl setting. Settings go to an INI file in a
 * temporary folder.
 */
#include "deviceupdateservice.h"
#include "manifestserver.h"
#include "updatefeed.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>

// The feed and the service against a real HTTP server on loopback.
class tst_UpdateFeed : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstFetchLoadsManifest();
    void artifactsOnlyOverTrustedUrls();
    void notModifiedKeepsManifestSilently();
    void newEntityTagSameManifestIsSilent();
    void changedManifestIsReported();
    void failuresKeepLastGoodManifest_data();
    void failuresKeepLastGoodManifest();
    void errorBeforeAnyManifest();
    void secondFetchWhileRunningIsIgnored();
    void pollsAtInterval();
    void serviceStatusAndSignals();
    void manifestUrlSetting();

private:
    // Starts one fetch and waits up to five seconds for checked; the count test also accepts a
    // checked emitted before the wait began, such as one sent from inside fetch().
    bool fetchAndWait(UpdateFeed &feed);

    // Holds the INI settings for the whole run; it is set up once in initTestCase().
    QTemporaryDir m_dir;
    ManifestServer *m_server = nullptr;
};

void tst_UpdateFeed::initTestCase()
{
    // Test mode sends QStandardPaths to test locations.
    QStandardPaths::setTestModeEnabled(true);
    QVERIFY(m_dir.isValid());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // User-scope INI files go to the temporary folder, and the organization and application names
    // below choose the file inside it.
    QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, m_dir.path());
    QCoreApplication::setOrganizationName(QStringLiteral("orlim-tests"));
    QCoreApplication::setApplicationName(QStringLiteral("tst_updatefeed"));
}

void tst_UpdateFeed::init()
{
    m_server = new ManifestServer(this);
    // No port is given, so any free loopback port is used; tests read it back through port() or
    // manifestUrl().
    QVERIFY(m_server->listen(QHostAddress::LocalHost));
    m_server->setVersion(QStringLiteral("2.5.0"));
}

void tst_UpdateFeed::cleanup()
{
    delete m_server;
    m_server = nullptr;
}

bool tst_UpdateFeed::fetchAndWait(UpdateFeed &feed)
{
    QSignalSpy checked(&feed, &UpdateFeed::checked);
    feed.fetch();
    return checked.wait(5000) || checked.count() > 0;
}

void tst_UpdateFeed::firstFetchLoadsManifest()
{
    UpdateFeed feed;
    feed.setUrl(QUrl(m_server->manifestUrl()));
    QSignalSpy manifest(&feed, &UpdateFeed::manifestChanged);
    QSignalSpy state(&feed, &UpdateFeed::stateChanged);
    QCOMPARE(feed.state(), UpdateFeed::Idle);

    // One fetch moves the state twice, to Fetching and then to Ready, and emits manifestChanged
    // once.
    QVERIFY(fetchAndWait(feed));
    QCOMPARE(manifest.count(), 1);
    QCOMPARE(manifest.first().first().value<UpdateManifest>().version, QStringLiteral("2.5.0"));
    QCOMPARE(state.count(), 2);
    QCOMPARE(state.at(0).first().value<UpdateFeed::State>(), UpdateFeed::Fetching);
    QCOMPARE(state.at(1).first().value<UpdateFeed::State>(), UpdateFeed::Ready);
    QCOMPARE(feed.manifest().artifacts.size(), 1);
    QVERIFY(feed.lastChecked().isValid());

    const ManifestServer::Request req = m_server->lastRequest();
    QCOMPARE(req.header("user-agent"), QByteArray("Aerodeck/UpdateFeed"));
    QCOMPARE(req.header("accept"), QByteArray("application/json"));
    // No entity tag is known yet, so the first request sends no If-None-Match; the tag from the
    // answer is stored for the next fetch.
    QVERIFY(req.header("if-none-match").isEmpty());
    QCOMPARE(feed.entityTag(), m_server->etag());
}

// Artifacts are downloaded and installed on the device: only https, or http from the host of a
// manifest that was itself configured over http (the simulator and the demo work that way).
void tst_UpdateFeed::artifactsOnlyOverTrustedUrls()
{
    const QString sameHost = QStringLiteral("http://127.0.0.1:%1").arg(m_server->port());
    m_server->setManifest(R"({"version": "2.5.0", "artifacts": {
        "secure": {"url": "https://dl.example/k.deb"},
        "sameHost": {"url": ")" + sameHost.toUtf8() + R"(/k.deb"},
        "sameHostOtherPort": {"url": "http://127.0.0.1:1/k.deb"},
        "otherHost": {"url": "http://198.51.100.7/k.deb"},
        "localFile": {"url": "file:///tmp/k.deb"},
        "ftp": {"url": "ftp://127.0.0.1/k.deb"},
        "secureWithoutHost": {"url": "https:///k.deb"}
    }})");
    UpdateFeed feed;
    feed.setUrl(QUrl(m_server->manifestUrl()));
    QVERIFY(fetchAndWait(feed));
    QCOMPARE(feed.state(), UpdateFeed::Ready);
    QCOMPARE(feed.manifest().artifacts.keys(), QStringList({"sameHost", "sameHostOtherPort", "secure"}));
}

void tst_UpdateFeed::notModifiedKeepsManifestSilently()
{
    UpdateFeed feed;
    feed.setUrl(QUrl(m_server->manifestUrl()));
    QVERIFY(fetchAndWait(feed));
    QSignalSpy manifest(&feed, &UpdateFeed::manifestChanged);
    QSignalSpy served(m_server, &ManifestServer::served);

    // The second request carries the stored tag and a date, the server answers 304, and the feed
    // keeps its manifest, its Ready state and an empty error text.
    QVERIFY(fetchAndWait(feed));
    QCOMPARE(served.count(), 1);
    QCOMPARE(served.first().first().toInt(), 304);
    QCOMPARE(m_server->lastRequest().header("if-none-match"), m_server->etag());
    QVERIFY(!m_server->lastRequest().header("if-modified-since").isEmpty());
    QCOMPARE(manifest.count(), 0);
    QCOMPARE(feed.state(), UpdateFeed::Ready);
    QCOMPARE(feed.manifest().version, QStringLiteral("2.5.0"));
    QVERIFY(feed.errorString().isEmpty());
}

void tst_UpdateFeed::newEntityTagSameManifestIsSilent()
{
    UpdateFeed feed;
    feed.setUrl(QUrl(m_server->manifestUrl()));
    QVERIFY(fetchAndWait(feed));
    QSignalSpy manifest(&feed, &UpdateFeed::manifestChanged);
    QSignalSpy served(m_server, &ManifestServer::served);

    // Same bytes under a new tag: the answer is 200 and the new tag is stored, yet equal content
    // raises no manifestChanged.
    m_server->setManifest(m_server->manifest(), "\"another-tag\"");
    QVERIFY(fetchAndWait(feed));
    QCOMPARE(served.first().first().toInt(), 200);
    QCOMPARE(manifest.count(), 0);
    QCOMPARE(feed.entityTag(), QByteArray("\"another-tag\""));
    QCOMPARE(feed.state(), UpdateFeed::Ready);
}

void tst_UpdateFeed::changedManifestIsReported()
{
    UpdateFeed feed;
    feed.setUrl(QUrl(m_server->manifestUrl()));
    QVERIFY(fetchAndWait(feed));
    QSignalSpy manifest(&feed, &UpdateFeed::manifestChanged);

    // Same version, new commit: still a change.
    m_server->setManifest(R"({"version": "2.5.0", "build": {"commit": "beef"}})");
    QVERIFY(fetchAndWait(feed));
    QCOMPARE(manifest.count(), 1);
    QCOMPARE(feed.manifest().commit, QStringLiteral("beef"));

    // A version bump counts as the second change.
    m_server->setVersion(QStringLiteral("2.6.0"));
    QVERIFY(fetchAndWait(feed));
    QCOMPARE(manifest.count(), 2);
    QCOMPARE(feed.manifest().version, QStringLiteral("2.6.0"));
}

void tst_UpdateFeed::failuresKeepLastGoodManifest_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("error");
    // Rows with status 0 serve a bad body; other rows force that HTTP status. An empty error
    // column accepts any non-empty message.
    QTest::newRow("missing version") << QByteArray(R"({"channel": "beta"})") << 0 << "manifest missing version";
    QTest::newRow("not JSON") << QByteArray("<html>oops</html>") << 0 << QString();
    // Twice MaxSize bytes of spaces gives the size error rather than a parse error.
    QTest::newRow("oversized body") << QByteArray(2 * UpdateManifest::MaxSize, ' ') << 0 << "manifest too large";
    QTest::newRow("server error") << QByteArray() << 500 << "http 500";
    QTest::newRow("not found") << QByteArray() << 404 << "http 404";
}

void tst_UpdateFeed::failuresKeepLastGoodManifest()
{
    QFETCH(QByteArray, body);
    QFETCH(int, status);
    QFETCH(QString, error);

    DeviceUpdateService service;
    service.setUrl(QUrl(m_server->manifestUrl()));
    UpdateFeed &feed = *service.feed();
    QVERIFY(fetchAndWait(feed));
    // The status for device 2.4.0 is taken from the good manifest and must be the same after the
    // failure.
    QCOMPARE(service.updateStatusFor(QStringLiteral("2.4.0")), 3);

    QSignalSpy errors(&feed, &UpdateFeed::errorChanged);
    QSignalSpy manifest(&feed, &UpdateFeed::manifestChanged);
    if (status)
        m_server->setForcedStatus(status);
    else
        m_server->setManifest(body);
    QVERIFY(fetchAndWait(feed));

    QCOMPARE(feed.state(), UpdateFeed::Error);
    QCOMPARE(errors.count(), 1);
    QVERIFY(!feed.errorString().isEmpty());
    if (!error.isEmpty())
        QCOMPARE(feed.errorString(), error);
    // errorChanged carries the same text as errorString().
    QCOMPARE(errors.first().first().toString(), feed.errorString());
    QCOMPARE(manifest.count(), 0);
    QCOMPARE(feed.manifest().version, QStringLiteral("2.5.0"));
    QCOMPARE(service.updateStatusFor(QStringLiteral("2.4.0")), 3);

    // Recovery: a good manifest clears the error.
    m_server->setForcedStatus(0);
    // Serving 2.5.0 again replaces any bad body left by setManifest.
    m_server->setVersion(QStringLiteral("2.5.0"));
    QVERIFY(fetchAndWait(feed));
    QCOMPARE(feed.state(), UpdateFeed::Ready);
    QVERIFY(feed.errorString().isEmpty());
}

void tst_UpdateFeed::errorBeforeAnyManifest()
{
    DeviceUpdateService service;
    // A port nobody listens on: connection refused.
    const quint16 port = m_server->port();
    // Deleting the server closes its port; m_server is set to null so that cleanup() deletes
    // nothing.
    delete m_server;
    m_server = nullptr;
    service.setUrl(QUrl(QStringLiteral("http://127.0.0.1:%1/Korvex/latest/manifest.json").arg(port)));
    QSignalSpy errors(service.feed(), &UpdateFeed::errorChanged);
    QSignalSpy info(&service, &DeviceUpdateService::updateInfoChanged);
    // The status is read right after start, before any answer; once the refused connection fails,
    // it changes while latestVersion stays empty.
    service.start(0);
    QCOMPARE(service.updateStatusFor(QStringLiteral("2.0")), 1);
    QVERIFY(errors.wait(5000));
    QCOMPARE(service.feed()->state(), UpdateFeed::Error);
    QCOMPARE(service.updateStatusFor(QStringLiteral("2.0")), 4);
    QVERIFY(service.latestVersion().isEmpty());
    QVERIFY(info.count() >= 3); // Fetching, Error, error text
}

void tst_UpdateFeed::secondFetchWhileRunningIsIgnored()
{
    UpdateFeed feed;
    QSignalSpy checked(&feed, &UpdateFeed::checked);
    feed.fetch(); // no URL: nothing happens
    QCOMPARE(feed.state(), UpdateFeed::Idle);

    feed.setUrl(QUrl(m_server->manifestUrl()));
    // The later two calls come while the first fetch runs and are dropped, so the server sees one
    // request and checked fires once.
    feed.fetch();
    feed.fetch();
    feed.fetch();
    QVERIFY(checked.wait(5000));
    // Leaves time for any extra request or signal to show up before counting.
    QTest::qWait(100);
    QCOMPARE(checked.count(), 1);
    QCOMPARE(m_server->requestCount(), 1);
}

void tst_UpdateFeed::pollsAtInterval()
{
    UpdateFeed feed;
    feed.setUrl(QUrl(m_server->manifestUrl()));
    QSignalSpy manifest(&feed, &UpdateFeed::manifestChanged);
    // Polls every 50 ms; at least three requests arrive, yet the unchanged manifest is reported
    // only once.
    feed.start(50);
    QTRY_VERIFY_WITH_TIMEOUT(m_server->requestCount() >= 3, 5000);
    feed.stop();
    QCOMPARE(manifest.count(), 1);
}

void tst_UpdateFeed::serviceStatusAndSignals()
{
    DeviceUpdateService service;
    service.setUrl(QUrl(m_server->manifestUrl()));
    QSignalSpy manifest(&service, &DeviceUpdateService::manifestChanged);
    QSignalSpy info(&service, &DeviceUpdateService::updateInfoChanged);
    QSignalSpy state(&service, &DeviceUpdateService::stateChanged);

    // Records the order in which the service's signals arrive.
    QStringList order;
    connect(&service, &DeviceUpdateService::manifestChanged, this, [&] { order << "manifest"; });
    connect(&service, &DeviceUpdateService::updateInfoChanged, this, [&] { order << "info"; });

    service.start(0);
    QCOMPARE(service.updateStatusFor(QStringLiteral("2.4.0")), 1);
    QVERIFY(manifest.wait(5000));
    QCOMPARE(state.count(), 2);
    QCOMPARE(info.count(), 3);
    // One updateInfoChanged must follow manifestChanged immediately.
    QCOMPARE(order.mid(order.indexOf("manifest"), 2), QStringList({"manifest", "info"}));

    QCOMPARE(service.latestVersion(), QStringLiteral("2.5.0"));
    QVERIFY(!service.localizedDescription().isEmpty());
    // v2.4.1-rc3 is compared as 2.4.1, below 2.5.0; once the manifest says 2.4.1, the same device
    // version gets the status an equal version gets.
    QCOMPARE(service.updateStatusFor(QStringLiteral("v2.4.1-rc3")), 3);
    QCOMPARE(service.updateStatusFor(QStringLiteral("2.5.0")), 2);

    m_server->setVersion(QStringLiteral("2.4.1"));
    QVERIFY(fetchAndWait(*service.feed()));
    QCOMPARE(manifest.count(), 2);
    QCOMPARE(service.latestVersion(), QStringLiteral("2.4.1"));
    QCOMPARE(service.updateStatusFor(QStringLiteral("v2.4.1-rc3")), 2);
}

void tst_UpdateFeed::manifestUrlSetting()
{
    QSettings settings;
    // Removing the key first shows the built-in default.
    settings.remove(QStringLiteral("update/manifestUrl"));
    const QUrl def = DeviceUpdateService::configuredManifestUrl();
    QCOMPARE(def.scheme(), QStringLiteral("https"));
    QCOMPARE(def.path(), QStringLiteral("/Korvex/latest/manifest.json"));
    QVERIFY(!def.host().isEmpty());

    settings.setValue(QStringLiteral("update/manifestUrl"), m_server->manifestUrl());
    QCOMPARE(DeviceUpdateService::configuredManifestUrl(), QUrl(m_server->manifestUrl()));

    // A file URL and text that is not a URL are both ignored in favour of the default.
    settings.setValue(QStringLiteral("update/manifestUrl"), QStringLiteral("file:///etc/passwd"));
    QCOMPARE(DeviceUpdateService::configuredManifestUrl(), def);
    settings.setValue(QStringLiteral("update/manifestUrl"), QStringLiteral("not a url"));
    QCOMPARE(DeviceUpdateService::configuredManifestUrl(), def);
    // Removed again so later runs start from the default.
    settings.remove(QStringLiteral("update/manifestUrl"));
}

QTEST_GUILESS_MAIN(tst_UpdateFeed)
#include "tst_updatefeed.moc"
