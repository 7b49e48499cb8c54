#include "../webapi/boardfixture.h"

#include "autoupdatedialog.h"
#include "boardcredentials.h"
#include "manifestserver.h"
#include "releasepublisher.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QLabel>
#include <QProgressBar>
#include <QtTest>

// The update wizard end to end: a release published by the simulated download server, the
// simulated board's API and shell with its package tools.
class tst_AutoUpdateDialog : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void selectArtifact_data();
    void selectArtifact();
    void installsAVerifiedRelease();
    void refusedBeforeInstall_data();
    void refusedBeforeInstall();
    void integrityFailureStopsBeforeUpload_data();
    void integrityFailureStopsBeforeUpload();
    void downloadWithoutLengthShowsIndeterminateBar();
    void manifestWithoutArtifactsEndsAtOnce();
    void refusedLoginEndsTheWizard();

private:
    UpdateManifest publish(ReleasePublisher::Fault fault = ReleasePublisher::Fault::None);
    AutoUpdateDialog *newDialog(const UpdateManifest &manifest);
    void setMode(const QString &tool, const QString &mode);
    QString installedVersion() const;
    QStringList boardUploads() const;

    BoardFixture m_board;
    std::unique_ptr<ManifestServer> m_release;
    std::unique_ptr<QTemporaryDir> m_releaseDir;
    QStringList m_boardRequests;
};

void tst_AutoUpdateDialog::initTestCase()
{
    BoardFixture::isolateProcess(QStringLiteral("tst_autoupdatedialog"));
}

void tst_AutoUpdateDialog::init()
{
    // A fresh board each time: the installed version is its state.
    QDir(m_board.home.filePath(QStringLiteral("board"))).removeRecursively();
    QVERIFY(m_board.start());
    m_boardRequests.clear();
    connect(m_board.server.get(), &BoardServer::requestServed, this,
            [this](const QString &, const QString &path, int) { m_boardRequests << path; });
    m_release = std::make_unique<ManifestServer>();
    QVERIFY(m_release->listen(QHostAddress::LocalHost, 0));
    m_releaseDir = std::make_unique<QTemporaryDir>();
    QFile::remove(QDir::tempPath() + QStringLiteral("/Korvex-2.6.0.deb"));
}

void tst_AutoUpdateDialog::cleanup()
{
    m_board.server.reset();
    m_release.reset();
}

UpdateManifest tst_AutoUpdateDialog::publish(ReleasePublisher::Fault fault)
{
    ReleasePublisher::Options o;
    o.version = QStringLiteral("2.6.0");
    o.folder = m_releaseDir->path();
    o.fault = fault;
    QString error;
    if (!ReleasePublisher::publish(*m_release, o, &error))
        qWarning() << error;
    UpdateManifest manifest;
    UpdateManifest::fromJson(m_release->manifest(), &manifest, &error, QUrl(m_release->manifestUrl()));
    return manifest;
}

AutoUpdateDialog *tst_AutoUpdateDialog::newDialog(const UpdateManifest &manifest)
{
    const BoardCredentials c = BoardCredentials::factoryDefaults();
    auto *dialog = new AutoUpdateDialog(manifest, QStringLiteral("127.0.0.1"), {c.email, c.password}, c.sudoPassword,
                                        nullptr, m_board.server->port());
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

void tst_AutoUpdateDialog::setMode(const QString &tool, const QString &mode)
{
    QFile f(m_board.server->stateDir() + QStringLiteral("/sys/%1.mode").arg(tool));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(mode.toUtf8() + '\n');
}

QString tst_AutoUpdateDialog::installedVersion() const
{
    QFile f(m_board.server->stateDir() + QStringLiteral("/sys/dpkg/zenith-project.control"));
    f.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(f.readAll());
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^Version: (.*)$"),
                                                         QRegularExpression::MultilineOption).match(text);
    return m.captured(1);
}

QStringList tst_AutoUpdateDialog::boardUploads() const
{
    return m_boardRequests.filter(QStringLiteral("/api/codeproject/tmp/save"));
}

void tst_AutoUpdateDialog::selectArtifact_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("only linux-x64") << QStringList{"linux-x64"} << "linux-x64";
    QTest::newRow("arm64 before armhf") << QStringList{"linux-armhf", "linux-arm64"} << "linux-arm64";
    QTest::newRow("aarch64 before x64") << QStringList{"linux-x64", "linux-aarch64"} << "linux-aarch64";
    QTest::newRow("unknown keys: first in key order") << QStringList{"zeta", "alpha"} << "alpha";
    QTest::newRow("none") << QStringList{} << QString();
}

void tst_AutoUpdateDialog::selectArtifact()
{
    QFETCH(QStringList, keys);
    UpdateManifest m;
    for (const QString &k : keys)
        m.artifacts.insert(k, Artifact{QUrl(QStringLiteral("https://example.invalid/%1.deb").arg(k)), 1, QString()});
    QTEST(AutoUpdateDialog::selectArtifact(m), "chosen");
}

void tst_AutoUpdateDialog::installsAVerifiedRelease()
{
    const UpdateManifest manifest = publish();
    QCOMPARE(installedVersion(), QStringLiteral("2.4.0"));
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Mise a jour automatique"));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    QCOMPARE(dialog->stage(), AutoUpdateDialog::Done);
    QCOMPARE(dialog->badgeText(), QStringLiteral("DONE"));
    QCOMPARE(dialog->statusText(), QStringLiteral("Termine."));
    QVERIFY(dialog->successShown());
    QCOMPARE(installedVersion(), QStringLiteral("2.6.0"));
    QStringList texts;
    for (const QLabel *label : dialog->findChildren<QLabel *>())
        texts << label->text();
    QVERIFY(texts.contains(QStringLiteral("Korvex 2.6.0 installee")));
    QVERIFY(texts.contains(QStringLiteral("INSTALLATION SUCCES")));
    // ORLIM_SCREENSHOT_DIR set (scripts/update-screenshots): the success card as a picture.
    if (qEnvironmentVariableIsSet("ORLIM_SCREENSHOT_DIR")) {
        dialog->show();
        QVERIFY(QTest::qWaitForWindowExposed(dialog.get()));
        QVERIFY(dialog->grab().save(qEnvironmentVariable("ORLIM_SCREENSHOT_DIR") + QStringLiteral("/update-wizard-success.png")));
    }
    const QString local = dialog->localPackagePath();
    QVERIFY(QFile::exists(local));
    dialog.reset();
    QVERIFY(!QFile::exists(local));
}

void tst_AutoUpdateDialog::refusedBeforeInstall_data()
{
    QTest::addColumn<QString>("tool");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("installed");
    QTest::newRow("foreign key") << "dpkg-sig" << "foreign"
                                 << "Signature invalide: 3D51A0C7E29B44F8A1C6D0E5B7F38A2C94E1D6B0" << "2.4.0";
    QTest::newRow("BADSIG naming the trusted key")
        << "dpkg-sig" << "bad" << "Signature invalide: 8C21D4E0B7F95A3316E2C0D94A7B58E1F0263D9C" << "2.4.0";
    QTest::newRow("no signature") << "dpkg-sig" << "none" << "Signature invalide: ERROR" << "2.4.0";
    QTest::newRow("verification exits 0 naming no key") << "dpkg-sig" << "silent" << "Signature invalide: ERROR"
                                                         << "2.4.0";
    QTest::newRow("installer fails") << "dpkg-install" << "fail" << "Installation echouee." << "2.4.0";
    QTest::newRow("installer succeeds but the old version stays") << "dpkg-install" << "wrong-version"
                                                                  << "Installation echouee." << "2.4.0";
}

void tst_AutoUpdateDialog::refusedBeforeInstall()
{
    QFETCH(QString, tool);
    QFETCH(QString, mode);
    const UpdateManifest manifest = publish();
    setMode(tool, mode);
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(dialog->badgeText(), QStringLiteral("ERROR"));
    QTEST(dialog->statusText(), "status");
    QTEST(installedVersion(), "installed");
    QVERIFY(!dialog->successShown());
}

void tst_AutoUpdateDialog::integrityFailureStopsBeforeUpload_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("status");
    QTest::addColumn<int>("downloads");
    const QString mismatch = QStringLiteral("Paquet refuse: taille ou empreinte SHA-256 differente du manifeste.");
    QTest::newRow("wrong SHA-256") << int(ReleasePublisher::Fault::WrongSha256) << mismatch << 1;
    QTest::newRow("wrong size") << int(ReleasePublisher::Fault::WrongSize) << mismatch << 1;
    QTest::newRow("no SHA-256: nothing downloaded")
        << int(ReleasePublisher::Fault::NoSha256) << "Paquet refuse: le manifeste ne donne pas d'empreinte SHA-256." << 0;
}

void tst_AutoUpdateDialog::integrityFailureStopsBeforeUpload()
{
    QFETCH(int, fault);
    const UpdateManifest manifest = publish(ReleasePublisher::Fault(fault));
    const int before = m_release->requestCount();
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), false);
    QTEST(dialog->statusText(), "status");
    QTEST(m_release->requestCount() - before, "downloads");
    QVERIFY(boardUploads().isEmpty());
    QVERIFY(!QFile::exists(QDir::tempPath() + QStringLiteral("/Korvex-2.6.0.deb")));
    // No save-file leftovers either.
    QCOMPARE(QDir(QDir::tempPath()).entryList({QStringLiteral("Korvex-2.6.0.deb*")}, QDir::Files), QStringList());
    QCOMPARE(installedVersion(), QStringLiteral("2.4.0"));
}

void tst_AutoUpdateDialog::downloadWithoutLengthShowsIndeterminateBar()
{
    const UpdateManifest manifest = publish();
    m_release->setOmitContentLength(true);
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    auto *download = dialog->findChild<ArtifactDownload *>();
    QVERIFY(download);
    QList<QPair<int, int>> ranges;
    connect(download, &ArtifactDownload::progress, this, [&](qint64, qint64) {
        ranges << qMakePair(dialog->progressBar()->minimum(), dialog->progressBar()->maximum());
    });
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(60000));
    QVERIFY(!ranges.isEmpty());
    for (const auto &r : std::as_const(ranges))
        QCOMPARE(r, qMakePair(0, 0));
    // Without a length the size and hash checks still hold: the release installs.
    QCOMPARE(finished.first().first().toBool(), true);
}

void tst_AutoUpdateDialog::manifestWithoutArtifactsEndsAtOnce()
{
    const UpdateManifest manifest = publish(ReleasePublisher::Fault::NoArtifacts);
    QVERIFY(manifest.artifacts.isEmpty());
    const int before = m_release->requestCount();
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(30000));
    QCOMPARE(dialog->statusText(), QStringLiteral("Aucun paquet disponible pour cette plateforme."));
    QCOMPARE(dialog->badgeText(), QStringLiteral("ERROR"));
    QCOMPARE(m_release->requestCount(), before);
    QVERIFY(boardUploads().isEmpty());
}

void tst_AutoUpdateDialog::refusedLoginEndsTheWizard()
{
    const UpdateManifest manifest = publish();
    const int before = m_release->requestCount();
    AutoUpdateDialog dialog(manifest, QStringLiteral("127.0.0.1"), {QStringLiteral("admin@orlim.local"), QStringLiteral("wrong")},
                            QString(), nullptr, m_board.server->port());
    QSignalSpy finished(&dialog, &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(30000));
    QVERIFY(dialog.statusText().startsWith(QStringLiteral("Connexion echouee: ")));
    QCOMPARE(dialog.badgeText(), QStringLiteral("ERROR"));
    QCOMPARE(m_release->requestCount(), before);
}

QTEST_MAIN(tst_AutoUpdateDialog)
#include "tst_autoupdatedialog.moc"
