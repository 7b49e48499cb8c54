/*
 * Runs the update wizard end to end. publish() has ReleasePublisher put a release, optionally with
 * a chosen fault, on a local ManifestServer and parses its manifest; newDialog() opens
 * AutoUpdateDialog on that manifest against the simulated board with factory credentials. Each
 * test then waits for finishedWith and checks the status text, badge, stage and the board's
 * installed version. init gives every test a fresh board state, a new release server and folder,
 * and records the paths the board serves so boardUploads() can tell whether anything was uploaded.
 * setMode writes per-tool mode files that steer the board's package tools into failures.
 */
#include "../webapi/boardfixture.h"

#include "autoupdatedialog.h"
#include "boardcredentials.h"
#include "manifestserver.h"
#include "releasepublisher.h"
#include "updatesettings.h"
#include "dialoganswerer.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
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
    void packageMustBeTheAnnouncedOne_data();
    void packageMustBeTheAnnouncedOne();
    void olderVersionNeedsConsent_data();
    void olderVersionNeedsConsent();
    void plantedLinkIsNeverWrittenThrough();
    void hostileDownloadEnds_data();
    void hostileDownloadEnds();
    void closeAbortsARunningDownload();

private:
    UpdateManifest publish(ReleasePublisher::Fault fault = ReleasePublisher::Fault::None,
                           const QString &version = QStringLiteral("2.6.0"), const QString &packageVersion = QString());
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
    // Every path the board serves is recorded; a new connection is made for each test's new
    // server.
    connect(m_board.server.get(), &BoardServer::requestServed, this,
            [this](const QString &, const QString &path, int) { m_boardRequests << path; });
    m_release = std::make_unique<ManifestServer>();
    // Port 0 lets the system choose a free port.
    QVERIFY(m_release->listen(QHostAddress::LocalHost, 0));
    m_releaseDir = std::make_unique<QTemporaryDir>();
    // Removes any file left at the fixed temp name that plantedLinkIsNeverWrittenThrough plants a
    // link at.
    QFile::remove(QDir::tempPath() + QStringLiteral("/Korvex-2.6.0.deb"));
}

void tst_AutoUpdateDialog::cleanup()
{
    m_board.server.reset();
    m_release.reset();
}

UpdateManifest tst_AutoUpdateDialog::publish(ReleasePublisher::Fault fault, const QString &version,
                                             const QString &packageVersion)
{
    ReleasePublisher::Options o;
    o.version = version;
    o.packageVersion = packageVersion;
    o.folder = m_releaseDir->path();
    o.fault = fault;
    QString error;
    // A publish failure only warns; the tests then fail on their manifest or outcome checks.
    if (!ReleasePublisher::publish(*m_release, o, &error))
        qWarning() << error;
    UpdateManifest manifest;
    // The result of fromJson is not checked; on failure the returned manifest is whatever fromJson
    // left in it.
    UpdateManifest::fromJson(m_release->manifest(), &manifest, &error, QUrl(m_release->manifestUrl()));
    return manifest;
}

AutoUpdateDialog *tst_AutoUpdateDialog::newDialog(const UpdateManifest &manifest)
{
    const BoardCredentials c = BoardCredentials::factoryDefaults();
    // No parent; the dialog talks to the simulated board's port.
    auto *dialog = new AutoUpdateDialog(manifest, QStringLiteral("127.0.0.1"), {c.email, c.password}, c.sudoPassword,
                                        nullptr, m_board.server->port());
    // The tests own the dialog through unique_ptr, so closing it must not delete it as well.
    dialog->setAttribute(Qt::WA_DeleteOnClose, false);
    return dialog;
}

void tst_AutoUpdateDialog::setMode(const QString &tool, const QString &mode)
{
    // One mode file per tool under the board's state folder.
    QFile f(m_board.server->stateDir() + QStringLiteral("/sys/%1.mode").arg(tool));
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(mode.toUtf8() + '\n');
}

QString tst_AutoUpdateDialog::installedVersion() const
{
    // The open is not checked: a missing file or a missing Version line gives an empty string.
    QFile f(m_board.server->stateDir() + QStringLiteral("/sys/dpkg/zenith-project.control"));
    f.open(QIODevice::ReadOnly);
    const QString text = QString::fromUtf8(f.readAll());
    // MultilineOption lets ^ and $ match at each line, so the Version line can be anywhere in the
    // control file.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("^Version: (.*)$"),
                                                         QRegularExpression::MultilineOption).match(text);
    return m.captured(1);
}

QStringList tst_AutoUpdateDialog::boardUploads() const
{
    // Only requests to the board's upload path count as uploads.
    return m_boardRequests.filter(QStringLiteral("/api/codeproject/tmp/save"));
}

void tst_AutoUpdateDialog::selectArtifact_data()
{
    QTest::addColumn<QStringList>("keys");
    QTest::addColumn<QString>("chosen");
    // The rows fix the choice order: 64-bit ARM keys win over armhf and x64, otherwise the first
    // key in order is chosen, and no artifacts give an empty string.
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
    // The fresh board starts at 2.4.0.
    QCOMPARE(installedVersion(), QStringLiteral("2.4.0"));
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Mise a jour automatique"));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    // Download, upload, signature check and install together get up to 60 s.
    QVERIFY(finished.wait(60000));
    // The first argument of finishedWith tells success.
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
    // The downloaded package stays on disk while the dialog exists and is removed when it is
    // deleted.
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
    // Each row sets one tool's mode and expects this status, with the board left at 2.4.0.
    QTest::newRow("foreign key") << "dpkg-sig" << "foreign"
                                 << "Signature invalide: 3D51A0C7E29B44F8A1C6D0E5B7F38A2C94E1D6B0" << "2.4.0";
    QTest::newRow("BADSIG naming the trusted key") << "dpkg-sig" << "bad" << "Signature invalide: ERROR" << "2.4.0";
    QTest::newRow("no signature") << "dpkg-sig" << "none" << "Signature invalide: ERROR" << "2.4.0";
    QTest::newRow("verification exits 0 naming no key") << "dpkg-sig" << "silent" << "Signature invalide: ERROR"
                                                         << "2.4.0";
    QTest::newRow("installer fails") << "dpkg-install" << "fail" << "Installation echouee." << "2.4.0";
    // The installer reports success but the version stays the same; this must still end as a
    // failure.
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
    // Without a SHA-256 in the manifest the wizard refuses before any download, hence 0 requests.
    QTest::newRow("no SHA-256: nothing downloaded")
        << int(ReleasePublisher::Fault::NoSha256) << "Paquet refuse: le manifeste ne donne pas d'empreinte SHA-256." << 0;
}

void tst_AutoUpdateDialog::integrityFailureStopsBeforeUpload()
{
    QFETCH(int, fault);
    const UpdateManifest manifest = publish(ReleasePublisher::Fault(fault));
    // The release server's request count before the dialog runs; the difference is the number of
    // downloads.
    const int before = m_release->requestCount();
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), false);
    QTEST(dialog->statusText(), "status");
    QTEST(m_release->requestCount() - before, "downloads");
    // An integrity failure stops before anything is uploaded to the board.
    QVERIFY(boardUploads().isEmpty());
    // No package nor save-file leftovers in the run's folder.
    const QString folder = QFileInfo(dialog->localPackagePath()).absolutePath();
    // The folder is only checked if a local path was ever made.
    if (!dialog->localPackagePath().isEmpty())
        QCOMPARE(QDir(folder).entryList(QDir::Files), QStringList());
    QCOMPARE(installedVersion(), QStringLiteral("2.4.0"));
}

void tst_AutoUpdateDialog::downloadWithoutLengthShowsIndeterminateBar()
{
    const UpdateManifest manifest = publish();
    // The server sends the package without a Content-Length header.
    m_release->setOmitContentLength(true);
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    auto *download = dialog->findChild<ArtifactDownload *>();
    QVERIFY(download);
    QList<QPair<int, int>> ranges;
    // The bar's range is recorded at each progress signal; (0, 0) is the range that gives a busy
    // bar in Qt.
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
    // This failure comes before any download, so 30 s is enough.
    QVERIFY(finished.wait(30000));
    QCOMPARE(dialog->statusText(), QStringLiteral("Aucun paquet disponible pour cette plateforme."));
    QCOMPARE(dialog->badgeText(), QStringLiteral("ERROR"));
    // Not a single request reached the release server.
    QCOMPARE(m_release->requestCount(), before);
    QVERIFY(boardUploads().isEmpty());
}

void tst_AutoUpdateDialog::refusedLoginEndsTheWizard()
{
    const UpdateManifest manifest = publish();
    const int before = m_release->requestCount();
    // Wrong password and no sudo password; the dialog lives on the stack.
    AutoUpdateDialog dialog(manifest, QStringLiteral("127.0.0.1"), {QStringLiteral("admin@orlim.local"), QStringLiteral("wrong")},
                            QString(), nullptr, m_board.server->port());
    QSignalSpy finished(&dialog, &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(30000));
    QVERIFY(dialog.statusText().startsWith(QStringLiteral("Connexion echouee: ")));
    QCOMPARE(dialog.badgeText(), QStringLiteral("ERROR"));
    // Login fails before any download starts.
    QCOMPARE(m_release->requestCount(), before);
}

void tst_AutoUpdateDialog::packageMustBeTheAnnouncedOne_data()
{
    QTest::addColumn<QString>("version");          // announced
    QTest::addColumn<QString>("packageVersion");   // published
    QTest::addColumn<QString>("mode");             // dpkg-sig
    QTest::addColumn<QString>("status");
    // The rows using this version carry makerFingerprint() inside the announced version string;
    // the signature check and the package match must both still fail.
    const QString named = "fingerprint-" + ReleasePublisher::makerFingerprint();
    // A signed 1.0.0 is published under a manifest that announces 3.0.0.
    QTest::newRow("3.0.0 announced, a signed 1.0.0 published: rollback refused")
        << "3.0.0" << "1.0.0" << QString() << "Paquet inattendu: zenith-project 1.0.0 (attendu zenith-project 3.0.0)";
    QTest::newRow("version named after the trusted key, no key named")
        << named << "2.6.0" << "silent" << "Signature invalide: ERROR";
    QTest::newRow("version named after the trusted key, another key")
        << named << "2.6.0" << "foreign" << "Signature invalide: 3D51A0C7E29B44F8A1C6D0E5B7F38A2C94E1D6B0";
    // No tool mode: the signature passes and only the package version check stops the install.
    QTest::newRow("version named after the trusted key, genuine package of another version")
        << named << "2.6.0" << QString() << "Paquet inattendu: zenith-project 2.6.0 (attendu zenith-project " + named + ")";
}

void tst_AutoUpdateDialog::packageMustBeTheAnnouncedOne()
{
    QFETCH(QString, version);
    QFETCH(QString, packageVersion);
    QFETCH(QString, mode);
    const UpdateManifest manifest = publish(ReleasePublisher::Fault::None, version, packageVersion);
    // The manifest reports the announced version, not the version of the package inside.
    QCOMPARE(manifest.version, version);
    if (!mode.isEmpty())
        setMode(QStringLiteral("dpkg-sig"), mode);
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), false);
    QTEST(dialog->statusText(), "status");
    QCOMPARE(installedVersion(), QStringLiteral("2.4.0"));
}

void tst_AutoUpdateDialog::olderVersionNeedsConsent_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("installed");
    QTest::newRow("no: the wizard ends, nothing installed") << int(QMessageBox::No) << false << "2.4.0";
    QTest::newRow("yes: the older version goes in") << int(QMessageBox::Yes) << true << "2.0.0";
}

void tst_AutoUpdateDialog::olderVersionNeedsConsent()
{
    QFETCH(int, answer);
    // 2.0.0 is older than the installed 2.4.0, so the wizard must ask first.
    const UpdateManifest manifest = publish(ReleasePublisher::Fault::None, QStringLiteral("2.0.0"));
    QString text;
    // The single action keeps the box's text and clicks the row's answer.
    DialogAnswerer answerer({[&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        text = box->text();
        box->button(QMessageBox::StandardButton(answer))->click();
    }});
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(60000));
    // Exactly one modal dialog appeared, with this title.
    QCOMPARE(answerer.titles, QStringList{QStringLiteral("Version plus ancienne")});
    QCOMPARE(text, QStringLiteral("La version 2.0.0 est plus ancienne que la version installee 2.4.0.\nInstaller quand meme ?"));
    QTEST(finished.first().first().toBool(), "ok");
    QTEST(installedVersion(), "installed");
}

void tst_AutoUpdateDialog::plantedLinkIsNeverWrittenThrough()
{
    // Another local user plants links where a predictable temp name would be.
    QTemporaryDir victim;
    // The link target lies outside the temp folder; its contents must survive the run.
    const QString target = victim.filePath(QStringLiteral("precious"));
    {
        QFile f(target);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("precious\n");
    }
    const QString planted = QDir::tempPath() + QStringLiteral("/Korvex-2.6.0.deb");
    QFile::remove(planted);
    // A symlink sits at the fixed name a download into the temp folder would use.
    QVERIFY(QFile::link(target, planted));
    // The link is removed at the end, even if a check fails.
    auto unplant = qScopeGuard([&] { QFile::remove(planted); });

    const UpdateManifest manifest = publish();
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    // The package lived in a private folder of this run (owner only), under a fixed name.
    const QFileInfo local(dialog->localPackagePath());
    // The package gets a fixed name inside its own folder, not a name in the shared temp folder.
    QCOMPARE(local.fileName(), QStringLiteral("package.deb"));
    QVERIFY(local.absolutePath() != QFileInfo(QDir::tempPath()).absoluteFilePath());
    // Every group and other permission bit of that folder is clear.
    QCOMPARE(QFileInfo(local.absolutePath()).permissions() & (QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup
                                                              | QFile::ReadOther | QFile::WriteOther | QFile::ExeOther),
             QFile::Permissions());
    const QString folder = local.absolutePath();
    dialog.reset();
    // Deleting the dialog removes the whole folder.
    QVERIFY(!QFileInfo::exists(folder));
    QFile f(target);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The link target still holds its original text.
    QCOMPARE(f.readAll(), QByteArray("precious\n"));
    // The planted link is left as it was.
    QVERIFY(QFileInfo(planted).isSymLink());
}

void tst_AutoUpdateDialog::hostileDownloadEnds_data()
{
    QTest::addColumn<QString>("hostile");
    QTest::addColumn<QString>("status");
    QTest::newRow("302 to another host") << "redirect" << "Telechargement echoue: redirect to localhost refused";
    QTest::newRow("no size, past the cap") << "no-size" << "Paquet refuse: plus de 1 Mo sans taille annoncee.";
    QTest::newRow("stalled") << "stall" << "Telechargement echoue: no data for 2 s";
}

void tst_AutoUpdateDialog::hostileDownloadEnds()
{
    QFETCH(QString, hostile);
    QSettings settings;
    // The size cap (1 MB) and the transfer timeout (2 s) are set through QSettings; the scope
    // guard removes both keys afterwards.
    settings.setValue(QLatin1String(UpdateSettings::MaxArtifactMbKey), 1);
    settings.setValue(QLatin1String(UpdateSettings::TransferTimeoutKey), 2);
    auto restore = qScopeGuard([&] {
        settings.remove(QLatin1String(UpdateSettings::MaxArtifactMbKey));
        settings.remove(QLatin1String(UpdateSettings::TransferTimeoutKey));
    });
    ReleasePublisher::Options o;
    o.version = QStringLiteral("2.6.0");
    o.folder = m_releaseDir->path();
    // With no announced size, 3 MiB of padding goes past the 1 MB cap.
    o.padding = hostile == QLatin1String("no-size") ? 3 * 1024 * 1024 : 0;
    o.fault = hostile == QLatin1String("no-size") ? ReleasePublisher::Fault::NoSize : ReleasePublisher::Fault::None;
    QString error;
    QVERIFY2(ReleasePublisher::publish(*m_release, o, &error), qPrintable(error));
    UpdateManifest manifest;
    QVERIFY(UpdateManifest::fromJson(m_release->manifest(), &manifest, &error, QUrl(m_release->manifestUrl())));
    if (hostile == QLatin1String("redirect")) {
        // The manifest's own host is 127.0.0.1; the hop goes to another one.
        m_release->setFileRedirect(QStringLiteral("http://localhost:%1/Korvex/latest/other.deb").arg(m_release->port()));
    }
    m_release->setStallFiles(hostile == QLatin1String("stall"));

    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QElapsedTimer clock;
    // A refused hop can end the download before the stage is polled: either counts as started.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->stage() == AutoUpdateDialog::Download || !finished.isEmpty(), 30000);
    clock.start();
    QVERIFY(!finished.isEmpty() || finished.wait(30000));
    QCOMPARE(finished.first().first().toBool(), false);
    QTEST(dialog->statusText(), "status");
    // The failure must come within 10 s of the download starting, well before the 30 s wait would
    // run out.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
    // Nothing left on the disk, nothing sent to the board.
    QCOMPARE(QDir(QFileInfo(dialog->localPackagePath()).absolutePath()).entryList(QDir::Files), QStringList());
    QVERIFY(boardUploads().isEmpty());
}

void tst_AutoUpdateDialog::closeAbortsARunningDownload()
{
    const UpdateManifest manifest = publish();
    // The download stalls, so it is still running when Close is clicked.
    m_release->setStallFiles(true);
    std::unique_ptr<AutoUpdateDialog> dialog(newDialog(manifest));
    QSignalSpy finished(dialog.get(), &AutoUpdateDialog::finishedWith);
    QTRY_COMPARE_WITH_TIMEOUT(dialog->stage(), AutoUpdateDialog::Download, 30000);
    QPushButton *close = nullptr;
    for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
        // The close button is found by its object name.
        if (b->objectName() == QLatin1String("ghost"))
            close = b;
    }
    QVERIFY(close);
    QVERIFY(close->isEnabled());
    const QString folder = QFileInfo(dialog->localPackagePath()).absolutePath();
    // The run's private folder exists while the download runs.
    QVERIFY(QFileInfo(folder).isDir());
    close->click();
    // Clicking Close acts at once: the result is Rejected and finishedWith has already fired once
    // with false.
    QCOMPARE(dialog->result(), int(QDialog::Rejected));
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QVERIFY(!QFileInfo::exists(folder));
    // A short wait shows that no upload follows the close.
    QTest::qWait(300);
    QVERIFY(boardUploads().isEmpty());
}

QTEST_MAIN(tst_AutoUpdateDialog)
#include "tst_autoupdatedialog.moc"
