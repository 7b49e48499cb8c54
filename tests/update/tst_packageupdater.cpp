/*
 * Drives PackageUpdater against a board simulated by BoardFixture: packages built by
 * ReleasePublisher are uploaded, inspected on the board, checked for a signature and installed.
 * DialogAnswerer answers the confirmation dialogs in order and records their titles. init starts a
 * fresh board, logs a SystemControlClient in, and builds the updater from that client's project
 * and system control; cleanup deletes the client and stops the server. Each test checks the
 * updater's signals (uploadFinished, installerVersion, signatureChecked, installStarted,
 * installFinished) and, where it matters, the board's installed version afterwards.
 */
#include "../webapi/boardfixture.h"
#include "dialoganswerer.h"

#include "apisession.h"
#include "boardcredentials.h"
#include "codeproject.h"
#include "packageupdater.h"
#include "releasepublisher.h"
#include "systemcontrolclient.h"
#include "systemctl.h"
#include "updatesettings.h"

#include <QApplication>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <functional>

// The package updater against the simulated board: real packages built with dpkg-deb, the
// real shell channel, the confirmation dialogs answered by the test.
class tst_PackageUpdater : public QObject
{
    Q_OBJECT
private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void inspectsARealPackageThroughTheShell();
    void confirmInstallDialogs_data();
    void confirmInstallDialogs();
    void signVerifyInstallsOnlyAValidSignatureSilently_data();
    void signVerifyInstallsOnlyAValidSignatureSilently();
    void fileNameNeverReachesTheBoard_data();
    void fileNameNeverReachesTheBoard();
    void reportsOfAnOlderUploadAreDropped();
    void nothingInstallsWithoutAnInspectedPackage();
    void cancelEndsTheUpload();
    void uploadProgressIsPaced();
    void missingFileOrServices();
    void nothingInstalledGivesEmptyFieldsAndNoUpdateNeeded();
    void passPhraseAndTrustedKeyAreSettings();
    void stalledUploadEnds();

private:
    // Builds a package of the given version into the work folder, with signer handed to
    // ReleasePublisher unchanged; if name is given, the file is renamed to it, and on a build
    // failure an empty path is returned after a warning.
    QString buildPackage(const QString &version, const QString &signer = QString(), const QString &name = QString());

    // Simulated board whose server is reset in cleanup and started again in init.
    BoardFixture m_board;
    QTemporaryDir m_work;
    // Rebuilt in every init; m_ctl and m_updater are created with m_client as their last argument,
    // and only the client is deleted in cleanup.
    SystemControlClient *m_client = nullptr;
    SystemCtl *m_ctl = nullptr;
    PackageUpdater *m_updater = nullptr;
};

namespace {
// Used as click(button) to build a DialogAnswerer action for a message box.
const auto click = &DialogAnswerer::click;

// Action for the pass-phrase prompt: it checks that the dialog is an input dialog with the
// expected French label, fills in text, then accepts or, when accept is false, rejects; a failed
// QVERIFY or QCOMPARE here only leaves the lambda.
DialogAnswerer::Action type(const QString &text, bool accept = true)
{
    return [text, accept](QWidget *w) {
        auto *input = qobject_cast<QInputDialog *>(w);
        QVERIFY(input);
        QCOMPARE(input->labelText(), QStringLiteral("Entrez la phrase magique pour poursuivre :"));
        input->setTextValue(text);
        accept ? input->accept() : input->reject();
    };
}

// A fingerprint other than the trusted one, used both to sign foreign packages and as the expected
// verdict fingerprint.
const QString Foreign = QStringLiteral("3D51A0C7E29B44F8A1C6D0E5B7F38A2C94E1D6B0");
} // namespace

// Process-wide isolation under the test's name, done once before any test runs.
void tst_PackageUpdater::initTestCase()
{
    BoardFixture::isolateProcess(QStringLiteral("tst_packageupdater"));
}

// Removes the board folder under the fixture home before start, so no state from a previous test
// carries over, and then logs in with the factory credentials.
void tst_PackageUpdater::init()
{
    QDir(m_board.home.filePath(QStringLiteral("board"))).removeRecursively();
    QVERIFY(m_board.start());
    const BoardCredentials c = BoardCredentials::factoryDefaults();
    m_client = new SystemControlClient(this);
    m_client->setApiPort(m_board.server->port());
    m_client->setCredentials({c.email, c.password});
    // The spy exists before setCurrentBoardIp, so a ready emitted during or right after that call
    // is not missed.
    QSignalSpy ready(m_client, &SystemControlClient::ready);
    m_client->setCurrentBoardIp(QStringLiteral("127.0.0.1"));
    QVERIFY(ready.wait(30000));
    m_ctl = m_client->createSystemCtl(nullptr, m_client);
    QVERIFY(m_ctl);
    // The updater receives the factory sudo password from the same credentials.
    m_updater = new PackageUpdater(m_client->codeProject(), m_ctl, c.sudoPassword, m_client);
}

// Deleting the client also removes the QObject children created under it; resetting the server
// stops the simulated board before the next init.
void tst_PackageUpdater::cleanup()
{
    delete m_client;
    m_client = nullptr;
    m_board.server.reset();
}

QString tst_PackageUpdater::buildPackage(const QString &version, const QString &signer, const QString &name)
{
    ReleasePublisher::Options o;
    o.version = version;
    o.signer = signer;
    o.folder = m_work.path();
    QString error;
    // On failure deb is empty, and the caller then passes an empty path on to uploadAndCheck.
    QString deb = ReleasePublisher::buildPackage(o, &error);
    if (deb.isEmpty())
        qWarning() << error;
    // The existing target is removed first because QFile::rename does not overwrite.
    if (!name.isEmpty()) {
        const QString renamed = m_work.filePath(name);
        QFile::remove(renamed);
        QFile::rename(deb, renamed);
        deb = renamed;
    }
    return deb;
}

void tst_PackageUpdater::inspectsARealPackageThroughTheShell()
{
    // The board's own changelog, through "apt show".
    QSignalSpy current(m_updater, &PackageUpdater::currentVersion);
    m_updater->fetchInstalledVersion();
    QVERIFY(current.wait(30000));
    // In currentVersion, the second argument is the installed version and the third a non-empty
    // text.
    QCOMPARE(current.first().at(1).toString(), QStringLiteral("2.4.0"));
    QVERIFY(!current.first().at(2).toString().isEmpty());

    // The uploaded package's, through "dpkg-deb --info": multi-line description with a "."
    // line and a continuation that looks like a field, bullet lists.
    QSignalSpy installer(m_updater, &PackageUpdater::installerVersion);
    QSignalSpy uploaded(m_updater, &PackageUpdater::uploadFinished);
    // installerVersion comes after the upload, so by then uploadFinished has fired exactly once,
    // with success.
    m_updater->uploadAndCheck(buildPackage(QStringLiteral("2.6.0")));
    QVERIFY(installer.wait(30000));
    QCOMPARE(uploaded.count(), 1);
    QCOMPARE(uploaded.first().first().toBool(), true);
    const QVariantList args = installer.first();
    QCOMPARE(args.at(0).toString(), QStringLiteral("zenith-project"));
    QCOMPARE(args.at(1).toString(), QStringLiteral("2.6.0"));
    // The expected description and changelog texts follow the system locale of the test run.
    const bool french = QLocale::system().language() == QLocale::French;
    QCOMPARE(args.at(2).toString(),
             french ? QStringLiteral("Logiciel embarqué Zenith 2.6.0\nSuivi de cible amélioré et stabilisation plus "
                                     "douce.\n\nRemarque: la nacelle se recalibre au premier démarrage.")
                    : QStringLiteral("Zenith on-board software 2.6.0\nBetter target tracking and smoother "
                                     "stabilisation.\n\nNote: the gimbal recalibrates at first start."));
    QCOMPARE(args.at(3).toString(),
             french ? QStringLiteral("- Reprise plus rapide après perte du flux vidéo\n- Dérive du cap supprimée")
                    : QStringLiteral("- Faster recovery after a video stream loss\n- Heading drift removed"));
    QVERIFY(m_updater->updateNeeded());
    // The upload lands in the tmp folder of the board's WS_ZNT workspace, at remotePath relative
    // to that folder.
    QVERIFY(QFile::exists(m_board.server->stateDir() + QStringLiteral("/home/orlimuser/Documents/WS_ZNT/tmp")
                          + m_updater->remotePath()));
}

// Calls confirmInstall directly: a valid verdict shows no dialog, and an invalid one asks first,
// then asks for the pass phrase; a wrong or cancelled phrase ends with a cancellation notice.
void tst_PackageUpdater::confirmInstallDialogs_data()
{
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QList<DialogAnswerer::Action>>("answers");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<bool>("accepted");

    const QString trusted = UpdateSettings::defaultTrustedFingerprint();
    QTest::newRow("valid: no question") << trusted << true << QList<DialogAnswerer::Action>{} << QStringList{} << true;
    // Even with the trusted fingerprint, valid=false still shows the invalid-signature question,
    // and answering No stops there.
    QTest::newRow("trusted key named by a failed check: still asked")
        << trusted << false << QList<DialogAnswerer::Action>{click(QMessageBox::No)}
        << QStringList{"Signature invalide"} << false;
    // Spaces around the typed phrase are ignored.
    QTest::newRow("right pass phrase (spaces around)")
        << Foreign << false << QList<DialogAnswerer::Action>{click(QMessageBox::Yes), type(" quartzlinenbloom ")}
        << QStringList{"Signature invalide", "Phrase magique requise"} << true;
    QTest::newRow("wrong pass phrase")
        << Foreign << false
        << QList<DialogAnswerer::Action>{click(QMessageBox::Yes), type("guess"), click(QMessageBox::Ok)}
        << QStringList{"Signature invalide", "Phrase magique requise", "Installation annulée"} << false;
    // With ERROR as the fingerprint, the right phrase typed into a rejected prompt still ends in a
    // cancellation.
    QTest::newRow("pass phrase cancelled")
        << QString("ERROR") << false
        << QList<DialogAnswerer::Action>{click(QMessageBox::Yes), type("quartzlinenbloom", false), click(QMessageBox::Ok)}
        << QStringList{"Signature invalide", "Phrase magique requise", "Installation annulée"} << false;
}

// answerer records each dialog's title in the order shown; the titles must match the row, and
// confirmInstall's result must match accepted.
void tst_PackageUpdater::confirmInstallDialogs()
{
    QFETCH(QString, fingerprint);
    QFETCH(bool, valid);
    QFETCH(QList<DialogAnswerer::Action>, answers);
    DialogAnswerer answerer(answers);
    QTEST(m_updater->confirmInstall(fingerprint, valid), "accepted");
    QTEST(answerer.titles, "titles");
}

// signer picks the signing key and mode the simulated dpkg-sig behaviour; only a valid verdict
// installs, and each invalid one brings exactly one dialog, refused with No.
void tst_PackageUpdater::signVerifyInstallsOnlyAValidSignatureSilently_data()
{
    QTest::addColumn<QString>("signer");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("dialogs");
    QTest::addColumn<QString>("installed");
    QTest::newRow("trusted signer: installed without a question") << QString() << QString() << true << 0 << "2.6.0";
    QTest::newRow("foreign signer: asked, refused") << Foreign << QString() << false << 1 << "2.4.0";
    QTest::newRow("BADSIG naming the trusted key: asked, refused") << QString() << "bad" << false << 1 << "2.4.0";
    QTest::newRow("exit 0 naming no key: asked, refused") << QString() << "silent" << false << 1 << "2.4.0";
}

void tst_PackageUpdater::signVerifyInstallsOnlyAValidSignatureSilently()
{
    QFETCH(QString, signer);
    QFETCH(QString, mode);
    // An empty mode leaves the board's dpkg-sig tool as it is.
    if (!mode.isEmpty())
        QVERIFY(m_board.setToolMode(QStringLiteral("dpkg-sig"), mode));
    QSignalSpy installer(m_updater, &PackageUpdater::installerVersion);
    m_updater->uploadAndCheck(buildPackage(QStringLiteral("2.6.0"), signer));
    QVERIFY(installer.wait(30000));

    // Only the first dialog is answered, with No, so an invalid verdict stops at the question.
    DialogAnswerer answerer({click(QMessageBox::No)});
    QSignalSpy checked(m_updater, &PackageUpdater::signatureChecked);
    QSignalSpy started(m_updater, &PackageUpdater::installStarted);
    QSignalSpy finished(m_updater, &PackageUpdater::installFinished);
    m_updater->signVerify();
    QVERIFY(checked.wait(30000));
    QTEST(checked.first().at(1).toBool(), "valid");
    QFETCH(bool, valid);
    // Valid rows wait for installFinished; invalid rows rely on the dialog count and on
    // installStarted never firing.
    if (valid) {
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.first().first().toBool(), true);
    }
    QTEST(int(answerer.titles.size()), "dialogs");
    QCOMPARE(started.count(), valid ? 1 : 0);
    QTEST(m_board.installedVersion(), "installed");
}

// File names that would matter to a shell, or that contain the trusted fingerprint; the verdict
// must come from the board's check alone.
void tst_PackageUpdater::fileNameNeverReachesTheBoard_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QString>("fingerprint");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("installed");
    const QString named = "zenith-fingerprint-" + UpdateSettings::defaultTrustedFingerprint() + ".deb";
    // If the name reached a shell, $(touch pwned) would create a file named pwned, and the test
    // searches the board state for one.
    QTest::newRow("quote and shell syntax: installed, nothing run")
        << "it's;$(touch pwned).deb" << QString() << UpdateSettings::defaultTrustedFingerprint() << true << "2.7.0";
    QTest::newRow("named after the trusted key, signed by another: asked, refused")
        << named << "foreign" << Foreign << false << "2.4.0";
    QTest::newRow("named after the trusted key, no key named: asked, refused")
        << named << "silent" << "ERROR" << false << "2.4.0";
}

void tst_PackageUpdater::fileNameNeverReachesTheBoard()
{
    // The board knows the package as update-<hash>.deb: the local name neither reaches a
    // command nor the verdict.
    QFETCH(QString, name);
    QFETCH(QString, mode);
    QFETCH(bool, valid);
    if (!mode.isEmpty())
        QVERIFY(m_board.setToolMode(QStringLiteral("dpkg-sig"), mode));
    // Version 2.7.0, so that a successful install can be told apart from the board's 2.4.0.
    const QString deb = buildPackage(QStringLiteral("2.7.0"), QString(), name);
    QFile f(deb);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The remote name is update- followed by the first 16 hex digits, that is the first 8 bytes,
    // of the package's SHA-256, whatever the local name.
    const QByteArray sha = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    QSignalSpy installer(m_updater, &PackageUpdater::installerVersion);
    m_updater->uploadAndCheck(deb);
    QVERIFY(installer.wait(30000));
    QCOMPARE(installer.first().at(1).toString(), QStringLiteral("2.7.0"));
    QCOMPARE(m_updater->remotePath(), "/tmp/update-" + QString::fromLatin1(sha.toHex().left(16)) + ".deb");
    // boardPath is the workspace tmp folder followed by remotePath, enclosed in single quotes.
    QCOMPARE(m_updater->boardPath(), "'/home/orlimuser/Documents/WS_ZNT/tmp" + m_updater->remotePath() + "'");

    DialogAnswerer answerer({click(QMessageBox::No)});
    QSignalSpy checked(m_updater, &PackageUpdater::signatureChecked);
    QSignalSpy finished(m_updater, &PackageUpdater::installFinished);
    m_updater->signVerify();
    QVERIFY(checked.wait(30000));
    QTEST(checked.first().at(0).toString(), "fingerprint");
    QTEST(checked.first().at(1).toBool(), "valid");
    if (valid)
        QVERIFY(finished.wait(30000));
    else
        QTRY_COMPARE_WITH_TIMEOUT(answerer.titles, QStringList{QStringLiteral("Signature invalide")}, 10000);
    QTEST(m_board.installedVersion(), "installed");
    // No file named pwned anywhere under the board state means the shell syntax in the name was
    // never run.
    QDirIterator it(m_board.server->stateDir(), {QStringLiteral("pwned")}, QDir::Files, QDirIterator::Subdirectories);
    QVERIFY(!it.hasNext());
}

// The first package's verification is queued and a second upload starts at once; the upload id
// rises by one, and only reports about the second package may come out.
void tst_PackageUpdater::reportsOfAnOlderUploadAreDropped()
{
    // A genuine package is uploaded and its checks are queued; a second (unsigned) package
    // follows at once. Nothing said about the first may pass for the second.
    const QString genuine = buildPackage(QStringLiteral("2.6.0"));
    QFile unsigned_(m_work.filePath(QStringLiteral("unsigned.deb")));
    {
        QFile g(genuine);
        QVERIFY(g.open(QIODevice::ReadOnly));
        QVERIFY(unsigned_.open(QIODevice::WriteOnly));
        // The same package without its signature member: cut at the "_gpgbuilder" member.
        const QByteArray bytes = g.readAll();
        // The last occurrence of "_gpgbuilder" marks the signature member's header; keeping
        // everything before it gives the same archive without that member.
        const qsizetype member = bytes.lastIndexOf("_gpgbuilder");
        QVERIFY(member > 0);
        unsigned_.write(bytes.left(member));
        unsigned_.close();
    }
    QSignalSpy uploaded(m_updater, &PackageUpdater::uploadFinished);
    QSignalSpy installer(m_updater, &PackageUpdater::installerVersion);
    QSignalSpy checked(m_updater, &PackageUpdater::signatureChecked);
    m_updater->uploadAndCheck(genuine);
    QVERIFY(uploaded.wait(30000));
    const int first = m_updater->uploadId();
    // Queues a verification of the first package, whose verdict must never be reported once the
    // second upload has started.
    m_updater->verifySignatureOnly();
    m_updater->uploadAndCheck(unsigned_.fileName());
    QCOMPARE(m_updater->uploadId(), first + 1);
    QVERIFY(installer.wait(30000));
    // Only the second package's inspection; the first one's verdict never came out.
    QCOMPARE(installer.count(), 1);
    // No signatureChecked at all: the queued check of the genuine package is dropped instead of
    // being reported for the unsigned one.
    QCOMPARE(checked.count(), 0);
    // A fresh verification of the unsigned package then reports an invalid signature.
    m_updater->verifySignatureOnly();
    QVERIFY(checked.wait(30000));
    QCOMPARE(checked.count(), 1);
    QCOMPARE(checked.first().at(1).toBool(), false);
}

void tst_PackageUpdater::nothingInstallsWithoutAnInspectedPackage()
{
    // Nothing uploaded yet: no "dpkg -i" on the bare folder.
    QSignalSpy started(m_updater, &PackageUpdater::installStarted);
    QSignalSpy finished(m_updater, &PackageUpdater::installFinished);
    // With nothing inspected, triggerInstall reports failure at once, with installFinished fired
    // once right after the call, and no install starts.
    m_updater->triggerInstall();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().first().toBool(), false);
    QCOMPARE(started.count(), 0);

    // A text file named .deb: unreadable, never installable, not even with the pass phrase.
    QFile text(m_work.filePath(QStringLiteral("notes.deb")));
    QVERIFY(text.open(QIODevice::WriteOnly));
    text.write("just some notes\n");
    text.close();
    QSignalSpy installer(m_updater, &PackageUpdater::installerVersion);
    // The text file is uploaded, but inspection marks it Unreadable with an error message, so
    // updateNeeded is false.
    m_updater->uploadAndCheck(text.fileName());
    QVERIFY(installer.wait(30000));
    QCOMPARE(m_updater->inspection(), PackageUpdater::Inspection::Unreadable);
    QVERIFY(!m_updater->inspectionError().isEmpty());
    QVERIFY(!m_updater->updateNeeded());
    // The answers prepared would pass the question and the right pass phrase; the titles stay
    // empty because no dialog is shown for an unreadable package.
    DialogAnswerer answerer({click(QMessageBox::Yes), type(QStringLiteral("quartzlinenbloom"))});
    QSignalSpy checked(m_updater, &PackageUpdater::signatureChecked);
    m_updater->signVerify();
    QVERIFY(checked.wait(30000));
    // A short wait, so that a dialog shown late would still be recorded.
    QTest::qWait(300);
    QCOMPARE(answerer.titles, QStringList());
    // Even after the verification, triggerInstall starts nothing, and the board keeps 2.4.0.
    m_updater->triggerInstall();
    QCOMPARE(started.count(), 0);
    QCOMPARE(m_board.installedVersion(), QStringLiteral("2.4.0"));
}

void tst_PackageUpdater::cancelEndsTheUpload()
{
    // Large enough that the paced upload takes a while (100 ticks of 30 ms at least).
    QFile big(m_work.filePath(QStringLiteral("big.deb")));
    QVERIFY(big.open(QIODevice::WriteOnly));
    // 3 MiB of filler; it is never inspected, because the upload is cancelled after the first
    // progress signal.
    big.write(QByteArray(3 * 1024 * 1024, 'x'));
    big.close();
    QSignalSpy progress(m_updater, &PackageUpdater::uploadProgress);
    QSignalSpy finished(m_updater, &PackageUpdater::uploadFinished);
    QSignalSpy installer(m_updater, &PackageUpdater::installerVersion);
    m_updater->uploadAndCheck(big.fileName());
    QVERIFY(progress.wait(30000));
    // cancelUpload reports uploadFinished(false, "Annulé") at once, and a second call reports
    // again although no upload is running.
    m_updater->cancelUpload();
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("Annulé"));
    // Nothing follows a cancelled upload; a second cancel reports again.
    QTest::qWait(300);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(installer.count(), 0);
    m_updater->cancelUpload();
    QCOMPARE(finished.count(), 2);
}

void tst_PackageUpdater::uploadProgressIsPaced()
{
    // One percent of the body per 30 ms tick: the percentage shown moves step by step over the
    // whole upload (at least 3 s here), not in one burst once the body has been read.
    QFile file(m_work.filePath(QStringLiteral("paced.deb")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(2 * 1024 * 1024, 'p'));
    file.close();
    QElapsedTimer clock;
    QList<qint64> steps;
    int shown = 0;
    // Records the time of each new whole percentage below 100; e.g. with the 2097152-byte total,
    // 20972 bytes sent gives 1 %.
    connect(m_updater, &PackageUpdater::uploadProgress, this, [&](qint64 sent, qint64 total) {
        QVERIFY(total > 0);
        const int percent = int(sent * 100 / total);
        if (percent > shown && percent < 100) {
            shown = percent;
            steps << clock.elapsed();
        }
    });
    QSignalSpy finished(m_updater, &PackageUpdater::uploadFinished);
    clock.start();
    m_updater->uploadAndCheck(file.fileName());
    QVERIFY(finished.wait(60000));
    QCOMPARE(finished.first().first().toBool(), true);
    // At least 90 distinct percentage steps, with at least 1.5 s between the first and the last.
    QVERIFY2(steps.size() >= 90, qPrintable(QString::number(steps.size())));
    QVERIFY2(steps.last() - steps.first() >= 1500, qPrintable(QString::number(steps.last() - steps.first())));
}

void tst_PackageUpdater::missingFileOrServices()
{
    QSignalSpy finished(m_updater, &PackageUpdater::uploadFinished);
    const QString missing = m_work.filePath(QStringLiteral("absent.deb"));
    // A path that does not exist fails at once, with the path followed by " protected or not
    // valid!".
    m_updater->uploadAndCheck(missing);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(finished.first().at(1).toString(), missing + QStringLiteral(" protected or not valid!"));

    // An updater built without a project or system control fails with "internal error" on the same
    // call.
    PackageUpdater orphan(nullptr, nullptr, QString());
    QSignalSpy orphanFinished(&orphan, &PackageUpdater::uploadFinished);
    orphan.uploadAndCheck(missing);
    QCOMPARE(orphanFinished.count(), 1);
    QCOMPARE(orphanFinished.first().at(1).toString(), QStringLiteral("internal error"));
}

void tst_PackageUpdater::nothingInstalledGivesEmptyFieldsAndNoUpdateNeeded()
{
    // With the control file removed, the board reports no installed package: all five
    // currentVersion fields are empty, and even 9.0.0 then does not count as an update needed.
    QVERIFY(QFile::remove(m_board.server->stateDir() + QStringLiteral("/sys/dpkg/zenith-project.control")));
    QSignalSpy current(m_updater, &PackageUpdater::currentVersion);
    m_updater->fetchInstalledVersion();
    QVERIFY(current.wait(30000));
    QCOMPARE(current.first(), (QVariantList{QString(), QString(), QString(), QString(), QString()}));
    QSignalSpy installer(m_updater, &PackageUpdater::installerVersion);
    m_updater->uploadAndCheck(buildPackage(QStringLiteral("9.0.0")));
    QVERIFY(installer.wait(30000));
    QCOMPARE(installer.first().at(1).toString(), QStringLiteral("9.0.0"));
    QVERIFY(!m_updater->updateNeeded());
}

void tst_PackageUpdater::passPhraseAndTrustedKeyAreSettings()
{
    QSettings settings;
    // Reading the pass phrase with nothing stored gives the default value.
    QVERIFY(!settings.contains(QLatin1String(UpdateSettings::PassPhraseKey)));
    QCOMPARE(UpdateSettings::passPhrase(), UpdateSettings::defaultPassPhrase());
    QVERIFY(!settings.contains(QLatin1String(UpdateSettings::PassPhraseKey)));   // reading writes nothing

    // Both settings are overridden for this test and removed at its end.
    settings.setValue(QLatin1String(UpdateSettings::PassPhraseKey), QStringLiteral("autre phrase"));
    settings.setValue(QLatin1String(UpdateSettings::TrustedFingerprintKey), Foreign);
    {
        // The factory phrase no longer opens the way; the configured one does.
        DialogAnswerer answerer({click(QMessageBox::Yes), type(UpdateSettings::defaultPassPhrase()), click(QMessageBox::Ok)});
        // Typing the default phrase after the override fails, and the cancellation notice is
        // answered with Ok.
        QVERIFY(!m_updater->confirmInstall(UpdateSettings::defaultTrustedFingerprint(), false));
    }
    {
        DialogAnswerer answerer({click(QMessageBox::Yes), type(QStringLiteral("autre phrase"))});
        // The configured phrase succeeds, even with ERROR as the fingerprint.
        QVERIFY(m_updater->confirmInstall(QStringLiteral("ERROR"), false));
    }
    // The configured key is the trusted one: a package signed with it installs without a question.
    QSignalSpy installer(m_updater, &PackageUpdater::installerVersion);
    // With Foreign configured as the trusted key, a package signed by Foreign verifies as valid
    // and reports Foreign as its fingerprint.
    m_updater->uploadAndCheck(buildPackage(QStringLiteral("2.6.0"), Foreign));
    QVERIFY(installer.wait(30000));
    QSignalSpy checked(m_updater, &PackageUpdater::signatureChecked);
    m_updater->verifySignatureOnly();
    QVERIFY(checked.wait(30000));
    QCOMPARE(checked.first().at(0).toString(), Foreign);
    QCOMPARE(checked.first().at(1).toBool(), true);
    settings.remove(QLatin1String(UpdateSettings::PassPhraseKey));
    settings.remove(QLatin1String(UpdateSettings::TrustedFingerprintKey));
}

void tst_PackageUpdater::stalledUploadEnds()
{
    // A board that takes the body and never answers.
    QTcpServer blackHole;
    // Accepts connections and reads everything sent, but never replies; the sockets are kept in
    // held, so they stay open.
    QVERIFY(blackHole.listen(QHostAddress::LocalHost));
    QList<QTcpSocket *> held;
    connect(&blackHole, &QTcpServer::newConnection, this, [&] {
        while (QTcpSocket *s = blackHole.nextPendingConnection()) {
            held << s;
            connect(s, &QTcpSocket::readyRead, s, [s] { s->readAll(); });
        }
    });
    // The updater talks to this session's base URL instead of the simulated board, so the upload
    // goes to the silent server; m_ctl from init is reused.
    ApiSession session;
    session.setBaseUrl(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(blackHole.serverPort())));
    CodeProject codeProject(&session);
    PackageUpdater updater(&codeProject, m_ctl, QString());
    QSettings settings;
    // Sets a 2 s transfer timeout, and the guard removes the setting on every way out of the test.
    settings.setValue(QLatin1String(UpdateSettings::TransferTimeoutKey), 2);
    auto restore = qScopeGuard([&] { settings.remove(QLatin1String(UpdateSettings::TransferTimeoutKey)); });

    QSignalSpy finished(&updater, &PackageUpdater::uploadFinished);
    QSignalSpy installer(&updater, &PackageUpdater::installerVersion);
    QElapsedTimer clock;
    clock.start();
    updater.uploadAndCheck(buildPackage(QStringLiteral("2.6.0")));
    // The stalled upload must fail with "no progress for 2 s" in under 8 s, leave uploadDone false
    // and report only once, with no inspection after it.
    QVERIFY(finished.wait(15000));
    QCOMPARE(finished.first().at(0).toBool(), false);
    QCOMPARE(finished.first().at(1).toString(), QStringLiteral("no progress for 2 s"));
    QVERIFY2(clock.elapsed() < 8000, qPrintable(QString::number(clock.elapsed())));
    QVERIFY(!updater.uploadDone());
    QTest::qWait(300);
    QCOMPARE(finished.count(), 1);
    QCOMPARE(installer.count(), 0);
}

// QTEST_MAIN creates the application object that the dialogs need.
QTEST_MAIN(tst_PackageUpdater)
#include "tst_packageupdater.moc"
