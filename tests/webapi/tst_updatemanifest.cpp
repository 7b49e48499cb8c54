/*
 * Checks UpdateManifest parsing and the static helpers of DeviceUpdateService without any network
 * or application object. fromJson is fed literal JSON: a full manifest, text lists in several
 * shapes, artifacts with good and bad URLs, build dates, and documents that must fail without
 * touching the output. Data rows then check isArtifactUrlAllowed, normalizeVersion, statusFor
 * across feed states and version pairs, and the language fallback of descriptionFor.
 */
#include "deviceupdateservice.h"
#include "updatemanifest.h"

#include <QtTest>

class tst_UpdateManifest : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void fullManifest();
    void textLists_data();
    void textLists();
    void artifacts();
    void artifactUrlRule_data();
    void artifactUrlRule();
    void buildDate_data();
    void buildDate();
    void failures_data();
    void failures();
    void normalizeVersion_data();
    void normalizeVersion();
    void status_data();
    void status();
    void description();
};

void tst_UpdateManifest::fullManifest()
{
    // Strings are padded with spaces to show that fromJson trims them; a size of 5000000000 is
    // beyond 32 bits and must come back as a 64-bit value.
    const QByteArray json = R"({
        "version": " 2.5.0 ", "channel": "stable ",
        "description": {"fr": " Nouvelle version ", "en": "New release"},
        "fixes": {"fr": ["a", " b "], "en": ["x"]},
        "features": {"fr": [], "en": "one"},
        "build": {"pipeline": 812, "commit": " abc123 ", "date": "2026-11-30T09:15:00.250Z"},
        "artifacts": {"korvex": {"url": " https://dl.example/k.deb ", "size": 5000000000, "sha256": " ff00 "}}
    })";
    UpdateManifest m;
    QString error;
    // QVERIFY2 prints the parser's error text if parsing fails.
    QVERIFY2(UpdateManifest::fromJson(json, &m, &error), qPrintable(error));
    QCOMPARE(m.version, QStringLiteral("2.5.0"));
    QCOMPARE(m.versionNumber, QVersionNumber(2, 5, 0));
    QCOMPARE(m.channel, QStringLiteral("stable"));
    QCOMPARE(m.descriptionFr, QStringLiteral("Nouvelle version"));
    QCOMPARE(m.descriptionEn, QStringLiteral("New release"));
    QCOMPARE(m.fixesFr, QStringList({"a", "b"}));
    QCOMPARE(m.fixesEn, QStringList({"x"}));
    // features.fr is an empty array, and features.en is a single string that becomes a one-element
    // list.
    QCOMPARE(m.featuresFr, QStringList());
    QCOMPARE(m.featuresEn, QStringList({"one"}));
    QCOMPARE(m.pipeline, 812);
    QCOMPARE(m.commit, QStringLiteral("abc123"));
    // The milliseconds of the build date are kept and the time is in UTC.
    QCOMPARE(m.buildDate, QDateTime(QDate(2026, 11, 30), QTime(9, 15, 0, 250), Qt::UTC));
    QCOMPARE(m.artifacts.size(), 1);
    const Artifact a = m.artifacts.value("korvex");
    QCOMPARE(a.url, QUrl("https://dl.example/k.deb"));
    QCOMPARE(a.size, Q_INT64_C(5000000000));
    QCOMPARE(a.sha256, QStringLiteral("ff00"));
}

void tst_UpdateManifest::textLists_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QStringList>("expected");
    // Strings are trimmed, empty or blank ones are dropped, and the number 3 is dropped as well.
    QTest::newRow("array trimmed, empties dropped") << QByteArray(R"([" a ", "", "  ", "b", 3])")
                                                     << QStringList({"a", "b"});
    QTest::newRow("single string") << QByteArray(R"(" only one ")") << QStringList({"only one"});
    QTest::newRow("blank string") << QByteArray(R"("   ")") << QStringList();
    QTest::newRow("number gives nothing") << QByteArray("12") << QStringList();
    QTest::newRow("object gives nothing") << QByteArray(R"({"a": "b"})") << QStringList();
}

void tst_UpdateManifest::textLists()
{
    QFETCH(QByteArray, value);
    QFETCH(QStringList, expected);
    // The same value goes into fixes.en and features.fr, and both must read it the same way.
    const QByteArray json = R"({"version": "1.0", "fixes": {"en": )" + value + R"(}, "features": {"fr": )"
                            + value + "}}";
    UpdateManifest m;
    QVERIFY(UpdateManifest::fromJson(json, &m));
    QCOMPARE(m.fixesEn, expected);
    QCOMPARE(m.featuresFr, expected);
}

void tst_UpdateManifest::artifacts()
{
    const QByteArray json = R"({"version": "1.0", "artifacts": {
        "good": {"url": "https://dl.example/a.deb", "size": 10},
        "emptyUrl": {"url": "", "size": 10},
        "blankUrl": {"url": "   "},
        "noUrl": {"size": 3},
        "badUrl": {"url": "http://exa mple.com/%zz"},
        "notObject": "https://dl.example/b.deb",
        "noSize": {"url": "https://dl.example/c.deb"},
        "plainHttp": {"url": "http://dl.example/d.deb"},
        "localFile": {"url": "file:///tmp/e.deb"}
    }})";
    UpdateManifest m;
    QVERIFY(UpdateManifest::fromJson(json, &m));
    // Without a manifest configured over http, only https artifacts are kept.
    QCOMPARE(m.artifacts.keys(), QStringList({"good", "noSize"}));
    QCOMPARE(m.artifacts.value("good").size, 10);
    QCOMPARE(m.artifacts.value("noSize").size, 0);
}

void tst_UpdateManifest::artifactUrlRule_data()
{
    QTest::addColumn<QString>("artifact");
    QTest::addColumn<QString>("manifest");
    QTest::addColumn<bool>("allowed");
    const QString https = "https://dl.example/Korvex/latest/manifest.json";
    const QString http = "http://198.18.0.11:8080/Korvex/latest/manifest.json";
    QTest::newRow("https anywhere") << "https://cdn.example/k.deb" << https << true;
    QTest::newRow("https with an http manifest") << "https://cdn.example/k.deb" << http << true;
    QTest::newRow("https without a manifest") << "https://cdn.example/k.deb" << "" << true;
    QTest::newRow("http next to an https manifest") << "http://dl.example/k.deb" << https << false;
    // http passes only when the manifest is itself http and the hosts match, compared without
    // regard to letter case in either the host or the scheme.
    QTest::newRow("http from the http manifest's host") << "http://198.18.0.11:8080/k.deb" << http << true;
    QTest::newRow("http from another host") << "http://198.18.0.12:8080/k.deb" << http << false;
    // With an empty manifest URL, only https passes.
    QTest::newRow("http without a manifest") << "http://198.18.0.11:8080/k.deb" << "" << false;
    QTest::newRow("host letter case") << "http://Mirror.LOCAL/k.deb" << "HTTP://mirror.local/m.json" << true;
    QTest::newRow("file") << "file:///tmp/k.deb" << http << false;
    // ftp is refused even on the manifest's host, and https still needs a host.
    QTest::newRow("ftp on the same host") << "ftp://198.18.0.11/k.deb" << http << false;
    QTest::newRow("https without host") << "https:///k.deb" << https << false;
}

void tst_UpdateManifest::artifactUrlRule()
{
    QFETCH(QString, artifact);
    QFETCH(QString, manifest);
    QFETCH(bool, allowed);
    QCOMPARE(UpdateManifest::isArtifactUrlAllowed(QUrl(artifact), QUrl(manifest)), allowed);
}

void tst_UpdateManifest::buildDate_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDateTime>("expected");
    QTest::newRow("with milliseconds") << "2026-01-02T03:04:05.678Z"
                                       << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678), Qt::UTC);
    QTest::newRow("plain ISO") << "2026-01-02T03:04:05Z" << QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // An unreadable date gives an invalid QDateTime, yet fromJson still succeeds.
    QTest::newRow("garbage") << "yesterday" << QDateTime();
}

void tst_UpdateManifest::buildDate()
{
    QFETCH(QString, text);
    QFETCH(QDateTime, expected);
    UpdateManifest m;
    QVERIFY(UpdateManifest::fromJson(R"({"version":"1.0","build":{"date":")" + text.toUtf8() + "\"}}", &m));
    QCOMPARE(m.buildDate.isValid(), expected.isValid());
    if (expected.isValid())
        QCOMPARE(m.buildDate, expected);
    // Without a pipeline member, pipeline stays 0.
    QCOMPARE(m.pipeline, 0);
}

void tst_UpdateManifest::failures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing version") << QByteArray(R"({"channel": "stable"})") << "manifest missing version";
    // A version that is missing, blank after trimming or not a string all give the same message.
    QTest::newRow("blank version") << QByteArray(R"({"version": "   "})") << "manifest missing version";
    QTest::newRow("version not a string") << QByteArray(R"({"version": 2})") << "manifest missing version";
    QTest::newRow("array document") << QByteArray(R"(["version"])") << "manifest is not a JSON object";
    // Parse failures have no fixed wording, so the test only requires that some message is set.
    QTest::newRow("truncated") << QByteArray(R"({"version": "1.)") << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    // One byte over MaxSize is already too large.
    QTest::newRow("oversized") << QByteArray(UpdateManifest::MaxSize + 1, ' ') << "manifest too large";
}

void tst_UpdateManifest::failures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, error);
    UpdateManifest m;
    // A failed parse must leave the output object as it was, and this sentinel version shows
    // whether it was touched.
    m.version = QStringLiteral("untouched");
    QString got;
    QVERIFY(!UpdateManifest::fromJson(json, &m, &got));
    QVERIFY(!got.isEmpty());
    if (!error.isEmpty())
        QCOMPARE(got, error);
    QCOMPARE(m.version, QStringLiteral("untouched"));
}

void tst_UpdateManifest::normalizeVersion_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // Trims, drops a leading v or V, and keeps the dotted number: " v2.4.1-rc3 " gives 2.4.1.
    QTest::newRow("release candidate with v") << " v2.4.1-rc3 " << "2.4.1";
    QTest::newRow("capital V") << "V3.0" << "3.0";
    // vv1.2 still gives 1.2, just as a number is picked out of surrounding text in the next row.
    QTest::newRow("only one v dropped") << "vv1.2" << "1.2";
    QTest::newRow("embedded in text") << "korvex 1.2.3 (build 7)" << "1.2.3";
    QTest::newRow("single number kept as text") << "v7" << "7";
    // Text without digits comes back trimmed, so a blank version becomes empty.
    QTest::newRow("no number") << "dev" << "dev";
    QTest::newRow("blank") << "   " << "";
}

void tst_UpdateManifest::normalizeVersion()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(UpdateManifest::normalizeVersion(text), expected);
}

void tst_UpdateManifest::status_data()
{
    QTest::addColumn<QString>("manifestVersion");
    QTest::addColumn<int>("state");
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("expected");
    QTest::newRow("idle, nothing known") << "" << int(UpdateFeed::Idle) << "2.0.0" << 0;
    // With no manifest version, the status follows the feed state alone.
    QTest::newRow("first fetch running") << "" << int(UpdateFeed::Fetching) << "2.0.0" << 1;
    QTest::newRow("never loaded, error") << "" << int(UpdateFeed::Error) << "2.0.0" << 4;
    // Once a manifest is known, Error and Fetching keep the status from the version comparison.
    QTest::newRow("error keeps last manifest") << "2.4.1" << int(UpdateFeed::Error) << "2.4.0" << 3;
    QTest::newRow("refetch keeps status") << "2.4.1" << int(UpdateFeed::Fetching) << "2.4.1" << 2;
    QTest::newRow("rc with v equals release") << "2.4.1" << int(UpdateFeed::Ready) << "v2.4.1-rc3" << 2;
    QTest::newRow("older") << "2.5.0" << int(UpdateFeed::Ready) << "2.4.9" << 3;
    // Versions compare as numbers: 2.10.0 is above 2.9.0, which a text comparison would reverse.
    QTest::newRow("numeric not textual") << "2.10.0" << int(UpdateFeed::Ready) << "2.9.0" << 3;
    QTest::newRow("newer") << "2.5.0" << int(UpdateFeed::Ready) << "2.5.1" << 2;
    // 2.5 equals 2.5.0.
    QTest::newRow("missing trailing zero") << "2.5.0" << int(UpdateFeed::Ready) << "2.5" << 2;
    // A blank or non-numeric device version gives 0, and so does a manifest version with no
    // number.
    QTest::newRow("empty device version") << "2.5.0" << int(UpdateFeed::Ready) << "  " << 0;
    QTest::newRow("device version not a number") << "2.5.0" << int(UpdateFeed::Ready) << "dev" << 0;
    // The manifest version is normalized too, so v2.5.0-beta compares as 2.5.0.
    QTest::newRow("manifest version with prefix") << "v2.5.0-beta" << int(UpdateFeed::Ready) << "2.4" << 3;
    QTest::newRow("manifest version not a number") << "latest" << int(UpdateFeed::Ready) << "2.4" << 0;
}

void tst_UpdateManifest::status()
{
    QFETCH(QString, manifestVersion);
    QFETCH(int, state);
    QFETCH(QString, device);
    QFETCH(int, expected);
    UpdateManifest m;
    m.version = manifestVersion;
    m.versionNumber = QVersionNumber::fromString(manifestVersion);
    // The state column holds the enum as an int and is cast back here.
    QCOMPARE(DeviceUpdateService::statusFor(m, UpdateFeed::State(state), device), expected);
}

void tst_UpdateManifest::description()
{
    UpdateManifest m;
    m.descriptionFr = QStringLiteral("fr");
    m.descriptionEn = QStringLiteral("en");
    // French is chosen when asked for and English otherwise, and the other language fills in when
    // the chosen one is empty.
    QCOMPARE(DeviceUpdateService::descriptionFor(m, true), QStringLiteral("fr"));
    QCOMPARE(DeviceUpdateService::descriptionFor(m, false), QStringLiteral("en"));
    m.descriptionFr.clear();
    QCOMPARE(DeviceUpdateService::descriptionFor(m, true), QStringLiteral("en"));
    m.descriptionFr = QStringLiteral("fr");
    m.descriptionEn.clear();
    QCOMPARE(DeviceUpdateService::descriptionFor(m, false), QStringLiteral("fr"));
}

QTEST_APPLESS_MAIN(tst_UpdateManifest)
#include "tst_updatemanifest.moc"
