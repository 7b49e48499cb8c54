/*
 * Drives the package update page against a simulated board through its real widgets, with dialogs
 * answered in order by a DialogAnswerer whose recorded titles show which questions the page asked.
 * Each test starts from a fresh board, connects a SystemControlClient, gets the page from the
 * client's factory and waits until the installed version appears. Packages are built on disk with
 * ReleasePublisher and loaded through loadPackage or the Load button. The test then reads widgets
 * by object name for the signature verdict, status text, progress and button states. The board
 * fixture reports the installed version and can switch its tools into other modes, and a counter
 * of save requests shows whether an upload reached the board.
 */
#include "../webapi/boardfixture.h"
#include "dialoganswerer.h"

#include "boardcredentials.h"
#include "packageupdatewidget.h"
#include "releasepublisher.h"
#include "systemcontrolclient.h"

#include <QApplication>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QtTest>

#include <functional>

// The update page on the simulated board: real widgets, real packages, dialogs answered by
// the test.
class tst_PackageUpdateWidget : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void factoryGivesThePageOnceReady();
    void fileNameWithASpaceIsRefused();
    void validSignatureInstallsDirectly();
    void invalidSignatureAsksForThePassPhrase();
    void installedVersionNotTheInstallersIsAFailure();
    void loadButtonCancelsARunningUpload();
    void secondPackageNeverInstallsOnTheFirstOnesVerdict();
    void fileNamedAfterTheTrustedKeyIsNotValid();
    void boardChangeResetsThePage();
    void unreadablePackageIsNeverUpToDate();
    void olderVersionNeedsConsent_data();
    void olderVersionNeedsConsent();

private:
    QString buildPackage(const QString &version, const QString &signer = QString());
    // Finds a widget under the page by object name; with no match it returns null, so every check
    // below depends on these exact names.
    template<typename T> T *child(const char *name) const { return m_page->findChild<T *>(QLatin1String(name)); }
    // The status label text, which most tests use to tell how a load or install ended.
    QString status() const { return child<QLabel>("labelUpdatStatus")->text(); }
    void loadAndWaitForSignature(const QString &deb);

    // The simulated board, whose server is started in init and reset in cleanup.
    BoardFixture m_board;
    // One temporary folder for the whole run, so packages and copies made by one test are still
    // there in the next.
    QTemporaryDir m_work;
    SystemControlClient *m_client = nullptr;
    PackageUpdateWidget *m_page = nullptr;
    // Number of requests to the upload path since the last init.
    int m_uploads = 0;
};

namespace {
// Shorthand for an answer step that presses one standard button; steps are consumed in the order
// the dialogs appear.
const auto click = &DialogAnswerer::click;
} // namespace

void tst_PackageUpdateWidget::initTestCase()
{
    // Keeps this test process's board files and settings apart from other processes.
    BoardFixture::isolateProcess(QStringLiteral("tst_packageupdatewidget"));
    // Done once for the whole run, before any init asks the client for the page.
    PackageUpdateWidget::registerFactory();
}

void tst_PackageUpdateWidget::init()
{
    // Wipes the board state a previous test may have changed, so the installed version starts at
    // 2.4.0 again, as the wait at the end of init expects.
    QDir(m_board.home.filePath(QStringLiteral("board"))).removeRecursively();
    QVERIFY(m_board.start());
    m_uploads = 0;
    // The comparison adds 1 for each request to the upload path and 0 for any other request.
    connect(m_board.server.get(), &BoardServer::requestServed, this, [this](const QString &, const QString &path, int) {
        m_uploads += path == QLatin1String("/api/codeproject/tmp/save");
    });
    const BoardCredentials c = BoardCredentials::factoryDefaults();
    m_client = new SystemControlClient(this);
    m_client->setApiPort(m_board.server->port());
    m_client->setCredentials({c.email, c.password});
    // The spy exists before the board IP is set, so a ready signal sent during that call is still
    // caught.
    QSignalSpy ready(m_client, &SystemControlClient::ready);
    m_client->setCurrentBoardIp(QStringLiteral("127.0.0.1"));
    QVERIFY(ready.wait(30000));
    // qobject_cast gives null if the factory returns nothing or another widget type, and the check
    // below then fails the test.
    m_page = qobject_cast<PackageUpdateWidget *>(m_client->createPackageUpdateWidget());
    QVERIFY(m_page);
    // Showing the page lets mouse clicks reach its buttons and lets a test wait for the window to
    // be exposed.
    m_page->show();
    // The installed side fills in on its own once the shell is connected.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLineEdit>("lineEditCurrentVersion")->text(), QStringLiteral("2.4.0"), 30000);
}

void tst_PackageUpdateWidget::cleanup()
{
    // Page first, then client, then the board server, so the next init starts from a stopped
    // board.
    delete m_page;
    delete m_client;
    m_board.server.reset();
}

// Returns the path of the built .deb, or an empty string after logging the publisher's error; the
// caller's next step then fails.
QString tst_PackageUpdateWidget::buildPackage(const QString &version, const QString &signer)
{
    ReleasePublisher::Options o;
    o.version = version;
    o.signer = signer;
    o.folder = m_work.path();
    QString error;
    const QString deb = ReleasePublisher::buildPackage(o, &error);
    if (deb.isEmpty())
        qWarning() << error;
    return deb;
}

void tst_PackageUpdateWidget::loadAndWaitForSignature(const QString &deb)
{
    // While the upload runs the Load button reads Cancel. Once the verdict is in, Update is
    // enabled, Load is back and the progress bar is full.
    m_page->loadPackage(deb);
    QCOMPARE(child<QPushButton>("pushButtonLoadDeb")->text(), QStringLiteral("Cancel"));
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("labelSignature")->text() != QLatin1String("None"), 30000);
    QTRY_VERIFY_WITH_TIMEOUT(child<QPushButton>("pushButtonUpdate")->isEnabled(), 30000);
    QCOMPARE(child<QPushButton>("pushButtonLoadDeb")->text(), QStringLiteral("Load"));
    QCOMPARE(child<QProgressBar>("progressBar")->value(), 100);
}

void tst_PackageUpdateWidget::factoryGivesThePageOnceReady()
{
    // A client that was never given a board or credentials never becomes ready, so its factory
    // gives no page.
    SystemControlClient offline;
    QVERIFY(!offline.createPackageUpdateWidget());
    QCOMPARE(m_page->objectName(), QStringLiteral("PackageUpdateWidget"));
    QCOMPARE(child<QLineEdit>("lineEditCurrentPackage")->text(), QStringLiteral("zenith-project"));
    QVERIFY(child<QTextEdit>("textEditCurrentChangelog")->toPlainText().contains(QStringLiteral("Zenith")));
}

void tst_PackageUpdateWidget::fileNameWithASpaceIsRefused()
{
    const QString spaced = m_work.filePath(QStringLiteral("zenith project.deb"));
    QVERIFY(QFile::copy(buildPackage(QStringLiteral("2.6.0")), spaced));
    // The first step picks the spaced name in the file dialog and accepts it; the second presses
    // Ok on the refusal message.
    DialogAnswerer answerer({[&](QWidget *w) {
                                 auto *dialog = qobject_cast<QFileDialog *>(w);
                                 QVERIFY(dialog);
                                 dialog->selectFile(spaced);
                                 QMetaObject::invokeMethod(dialog, "accept");
                             },
                             click(QMessageBox::Ok)});
    QTest::mouseClick(child<QPushButton>("pushButtonLoadDeb"), Qt::LeftButton);
    QCOMPARE(answerer.titles,
             (QStringList{QStringLiteral("Sélectionner le paquet .deb"), QStringLiteral("Nom de fichier invalide")}));
    QCOMPARE(status(), QStringLiteral("Nom de fichier invalide"));
    QCOMPARE(child<QPushButton>("pushButtonLoadDeb")->text(), QStringLiteral("Load"));
    // Leaves time for any upload that did start to reach the server before the counter is checked.
    QTest::qWait(200);
    QCOMPARE(m_uploads, 0);
}

void tst_PackageUpdateWidget::validSignatureInstallsDirectly()
{
    loadAndWaitForSignature(buildPackage(QStringLiteral("2.6.0")));
    QCOMPARE(child<QLabel>("labelSignature")->text(), QStringLiteral("Valide"));
    QCOMPARE(child<QLineEdit>("lineEditFuturPackage")->text(), QStringLiteral("zenith-project"));
    QCOMPARE(child<QLineEdit>("lineEditFuturVersion")->text(), QStringLiteral("2.6.0"));
    QCOMPARE(status(), QStringLiteral("🛈 Mise à jour disponible"));
    // Both changelogs, with the continuation lines and bullets of the real package.
    const QString html = child<QTextEdit>("textEditFuturChangelog")->toHtml();
    QVERIFY2(html.contains(QStringLiteral("Heading drift removed")) || html.contains(QStringLiteral("Dérive du cap supprimée")),
             qPrintable(html));
    QVERIFY(html.contains(QStringLiteral("FIXES")) || html.contains(QStringLiteral("CORRECTIONS")));
    // The screenshot is taken only when the environment names an output folder.
    if (qEnvironmentVariableIsSet("ORLIM_SCREENSHOT_DIR")) {
        m_page->resize(980, 640);
        QVERIFY(QTest::qWaitForWindowExposed(m_page));
        QVERIFY(m_page->grab().save(qEnvironmentVariable("ORLIM_SCREENSHOT_DIR") + QStringLiteral("/update-page.png")));
    }

    // A No answer is ready in case a question appears; the empty title list checked below shows
    // that a valid, newer package installs without any question.
    DialogAnswerer answerer({click(QMessageBox::No)});
    QTest::mouseClick(child<QPushButton>("pushButtonUpdate"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("✅ Installation réussie"), 30000);
    QCOMPARE(answerer.titles, QStringList());
    QCOMPARE(m_board.installedVersion(), QStringLiteral("2.6.0"));
    QCOMPARE(child<QLineEdit>("lineEditCurrentVersion")->text(), QStringLiteral("2.6.0"));
    QVERIFY(!child<QPushButton>("pushButtonUpdate")->isEnabled());
}

void tst_PackageUpdateWidget::invalidSignatureAsksForThePassPhrase()
{
    // Built with the given signer, which the page reports as KO.
    loadAndWaitForSignature(buildPackage(QStringLiteral("2.6.0"), QStringLiteral("3D51A0C7E29B44F8A1C6D0E5B7F38A2C94E1D6B0")));
    QCOMPARE(child<QLabel>("labelSignature")->text(), QStringLiteral("KO"));
    // Refuses the pass-phrase question, so nothing may be installed.
    DialogAnswerer answerer({click(QMessageBox::No)});
    QTest::mouseClick(child<QPushButton>("pushButtonUpdate"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.titles, QStringList{QStringLiteral("Signature invalide")}, 30000);
    // Gives a wrongly started install time to change the board before its version is read.
    QTest::qWait(300);
    QCOMPARE(m_board.installedVersion(), QStringLiteral("2.4.0"));
    QVERIFY(status() != QLatin1String("Installation en cours..."));
}

void tst_PackageUpdateWidget::installedVersionNotTheInstallersIsAFailure()
{
    // In this mode the board's dpkg-install does not leave the package's version installed; the
    // page must report failure, keep Update enabled and reset progress to 0.
    QVERIFY(m_board.setToolMode(QStringLiteral("dpkg-install"), QStringLiteral("wrong-version")));
    loadAndWaitForSignature(buildPackage(QStringLiteral("2.6.0")));
    QTest::mouseClick(child<QPushButton>("pushButtonUpdate"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("❌ Échec de l’installation"), 30000);
    QVERIFY(child<QPushButton>("pushButtonUpdate")->isEnabled());
    QCOMPARE(child<QProgressBar>("progressBar")->value(), 0);
}

void tst_PackageUpdateWidget::loadButtonCancelsARunningUpload()
{
    QFile big(m_work.filePath(QStringLiteral("big.deb")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // Three MiB of filler, not a real package, large enough that the upload is still running when
    // Load is clicked again.
    big.write(QByteArray(3 * 1024 * 1024, 'x'));
    big.close();
    m_page->loadPackage(big.fileName());
    auto *load = child<QPushButton>("pushButtonLoadDeb");
    QCOMPARE(load->text(), QStringLiteral("Cancel"));
    // Waits for some progress so the click lands in the middle of the upload.
    QTRY_VERIFY_WITH_TIMEOUT(child<QProgressBar>("progressBar")->value() > 0, 30000);
    QTest::mouseClick(load, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("❌ Annulé"), 30000);
    QCOMPARE(load->text(), QStringLiteral("Load"));
    QVERIFY(!child<QPushButton>("pushButtonUpdate")->isEnabled());
    QCOMPARE(child<QLabel>("labelSignature")->text(), QStringLiteral("None"));
}

void tst_PackageUpdateWidget::secondPackageNeverInstallsOnTheFirstOnesVerdict()
{
    // A genuine package, then an unsigned one loaded as soon as the first upload ends: the
    // first one's inspection and "valid" verdict arrive while the second uploads (slowly: it is
    // large and the upload is paced).
    const QString genuine = buildPackage(QStringLiteral("2.6.0"));
    ReleasePublisher::Options o;
    o.version = QStringLiteral("2.7.0");
    o.folder = m_work.path();
    // One MiB of padding makes the second upload last long enough for the first package's verdict
    // to arrive during it.
    o.padding = 1024 * 1024;
    QString error;
    QFile big(ReleasePublisher::buildPackage(o, &error));
    QVERIFY2(big.open(QIODevice::ReadOnly), qPrintable(error));
    const QByteArray bytes = big.readAll();
    QFile unsignedDeb(m_work.filePath(QStringLiteral("unsigned.deb")));
    QVERIFY(unsignedDeb.open(QIODevice::WriteOnly));
    // Keeps only the bytes before the last _gpgbuilder marker. If the marker were absent,
    // lastIndexOf gives -1 and left(-1) keeps the whole file, so the KO check below would fail.
    unsignedDeb.write(bytes.left(bytes.lastIndexOf("_gpgbuilder")));
    unsignedDeb.close();

    // The spy is set on the updater before loading, so the first upload's end is not missed.
    QSignalSpy firstDone(m_page->updater(), &PackageUpdater::uploadFinished);
    m_page->loadPackage(genuine);
    QVERIFY(firstDone.wait(30000));
    // Loaded right after the first upload ends, while the first package is still being checked.
    m_page->loadPackage(unsignedDeb.fileName());
    // While the second uploads, nothing of the first shows, and Update cannot be pressed.
    auto *update = child<QPushButton>("pushButtonUpdate");
    QElapsedTimer clock;
    clock.start();
    // Polls every 50 ms for at most 2500 ms, or until Load stops reading Cancel, i.e. the second
    // upload has ended.
    while (clock.elapsed() < 2500 && child<QPushButton>("pushButtonLoadDeb")->text() == QLatin1String("Cancel")) {
        QCOMPARE(child<QLabel>("labelSignature")->text(), QStringLiteral("None"));
        QVERIFY(!update->isEnabled());
        QVERIFY(child<QLineEdit>("lineEditFuturVersion")->text().isEmpty());
        QTest::qWait(50);
    }
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("labelSignature")->text() != QLatin1String("None"), 30000);
    // The verdict shown is the second package's own, not the first package's Valide.
    QCOMPARE(child<QLabel>("labelSignature")->text(), QStringLiteral("KO"));
    QTRY_VERIFY_WITH_TIMEOUT(update->isEnabled(), 30000);
    QCOMPARE(child<QLineEdit>("lineEditFuturVersion")->text(), QStringLiteral("2.7.0"));
    // Update asks for the pass phrase (the second package's own verdict); refused, nothing goes in.
    DialogAnswerer answerer({click(QMessageBox::No)});
    QTest::mouseClick(update, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.titles, QStringList{QStringLiteral("Signature invalide")}, 30000);
    QTest::qWait(300);
    QCOMPARE(m_board.installedVersion(), QStringLiteral("2.4.0"));
}

void tst_PackageUpdateWidget::fileNamedAfterTheTrustedKeyIsNotValid()
{
    // The board's dpkg-sig names no key (exit 0); only the file's name carries the fingerprint.
    QVERIFY(m_board.setToolMode(QStringLiteral("dpkg-sig"), QStringLiteral("silent")));
    // Only the file name carries a fingerprint; together with the silent dpkg-sig mode, the page
    // must still judge the package KO.
    const QString named = m_work.filePath(QStringLiteral("zenith-fingerprint-8C21D4E0B7F95A3316E2C0D94A7B58E1F0263D9C.deb"));
    // QFile::copy does not overwrite, and the shared folder may still hold this file from an
    // earlier run of the test.
    QFile::remove(named);
    QVERIFY(QFile::copy(buildPackage(QStringLiteral("2.6.0")), named));
    loadAndWaitForSignature(named);
    QCOMPARE(child<QLabel>("labelSignature")->text(), QStringLiteral("KO"));
    DialogAnswerer answerer({click(QMessageBox::No)});
    QTest::mouseClick(child<QPushButton>("pushButtonUpdate"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.titles, QStringList{QStringLiteral("Signature invalide")}, 30000);
    QTest::qWait(300);
    QCOMPARE(m_board.installedVersion(), QStringLiteral("2.4.0"));
}

void tst_PackageUpdateWidget::boardChangeResetsThePage()
{
    loadAndWaitForSignature(buildPackage(QStringLiteral("2.6.0")));
    QCOMPARE(child<QLabel>("labelSignature")->text(), QStringLiteral("Valide"));
    // Another board: nothing of the package, its verdict or the Update button survives.
    m_client->setCurrentBoardIp(QStringLiteral("127.0.0.2"));
    QCOMPARE(child<QLabel>("labelSignature")->text(), QStringLiteral("None"));
    QVERIFY(!child<QPushButton>("pushButtonUpdate")->isEnabled());
    QVERIFY(child<QLineEdit>("lineEditFuturVersion")->text().isEmpty());
    QVERIFY(child<QLineEdit>("lineEditFuturPackage")->text().isEmpty());
    // Back on the first board: the page waits for a new package.
    m_client->setCurrentBoardIp(QStringLiteral("127.0.0.1"));
    // Back on the first board the installed version shows again, but the earlier package is not
    // restored.
    QTRY_COMPARE_WITH_TIMEOUT(child<QLineEdit>("lineEditCurrentVersion")->text(), QStringLiteral("2.4.0"), 30000);
    QVERIFY(!child<QPushButton>("pushButtonUpdate")->isEnabled());
    QCOMPARE(child<QLabel>("labelSignature")->text(), QStringLiteral("None"));
    QCOMPARE(m_board.installedVersion(), QStringLiteral("2.4.0"));
}

void tst_PackageUpdateWidget::unreadablePackageIsNeverUpToDate()
{
    QFile text(m_work.filePath(QStringLiteral("notes.deb")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    // Plain text under a .deb name, so reading the package fails.
    text.write("just some notes\n");
    text.close();
    m_page->loadPackage(text.fileName());
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith(QStringLiteral("Paquet illisible: ")), 30000);
    // The status must give a reason after the prefix, not the prefix alone.
    QVERIFY2(status().size() > int(strlen("Paquet illisible: ")), qPrintable(status()));
    // Waits for the verdict too, then pauses, to show that a later result does not replace the
    // unreadable status.
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>("labelSignature")->text() != QLatin1String("None"), 30000);
    QTest::qWait(200);
    QVERIFY(status().startsWith(QStringLiteral("Paquet illisible: ")));
    QVERIFY(!child<QPushButton>("pushButtonUpdate")->isEnabled());
    // Even a click that gets through reaches no pass-phrase question.
    DialogAnswerer answerer({click(QMessageBox::Yes)});
    // Emitting clicked directly bypasses the disabled button, to prove that the page still asks
    // nothing and installs nothing.
    QMetaObject::invokeMethod(child<QPushButton>("pushButtonUpdate"), "clicked");
    QTest::qWait(500);
    QCOMPARE(answerer.titles, QStringList());
    QCOMPARE(m_board.installedVersion(), QStringLiteral("2.4.0"));
}

void tst_PackageUpdateWidget::olderVersionNeedsConsent_data()
{
    // The answer is stored as an int so it can be turned back into a StandardButton when the
    // dialog appears.
    QTest::addColumn<int>("answer");
    QTest::addColumn<QString>("installed");
    QTest::newRow("no: nothing installed") << int(QMessageBox::No) << "2.4.0";
    QTest::newRow("yes: the older version goes in") << int(QMessageBox::Yes) << "2.0.0";
}

void tst_PackageUpdateWidget::olderVersionNeedsConsent()
{
    QFETCH(int, answer);
    // 2.0.0 is older than the installed 2.4.0, so Update must ask first.
    loadAndWaitForSignature(buildPackage(QStringLiteral("2.0.0")));
    QCOMPARE(child<QLabel>("labelSignature")->text(), QStringLiteral("Valide"));
    QString text;
    DialogAnswerer answerer({[&](QWidget *w) {
        auto *box = qobject_cast<QMessageBox *>(w);
        QVERIFY(box);
        text = box->text();
        // Presses the row's button and keeps the message so its exact wording can be checked.
        box->button(QMessageBox::StandardButton(answer))->click();
    }});
    QTest::mouseClick(child<QPushButton>("pushButtonUpdate"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(answerer.titles, QStringList{QStringLiteral("Version plus ancienne")}, 30000);
    QCOMPARE(text, QStringLiteral("La version 2.0.0 est plus ancienne que la version installée 2.4.0.\nInstaller quand même ?"));
    // On Yes the install must succeed. On No the pause gives any wrong install time to show before
    // the version is read.
    if (answer == QMessageBox::Yes)
        QTRY_COMPARE_WITH_TIMEOUT(status(), QStringLiteral("✅ Installation réussie"), 30000);
    else
        QTest::qWait(300);
    // Compares the board's version with the row's installed column: 2.4.0 after No, 2.0.0 after
    // Yes.
    QTEST(m_board.installedVersion(), "installed");
}

QTEST_MAIN(tst_PackageUpdateWidget)
#include "tst_packageupdatewidget.moc"
