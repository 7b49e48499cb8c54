// orlimctl board … update / auto-update: the package road of the update page and the wizard,
// headless. One JSON object per stage; never asks for the pass phrase.
#include "commands.h"

#include "artifactdownload.h"
#include "autoupdatedialog.h"
#include "deviceupdateservice.h"
#include "packageupdater.h"
#include "systemcontrolclient.h"
#include "systemctl.h"
#include "terminalpane.h"
#include "updatemanifest.h"
#include "updatesettings.h"

#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>
#include <QTextStream>
#include <QTimer>

namespace {
using namespace OrlimCtl;

// The login wait here is fixed at 20 s. Unlike the board command, it is not widened by an HTTP
// time-out setting.
constexpr int LoginTimeoutMs = 20000;
// Upload, each board command (15 s in the queue) and the download have their own time-outs;
// this only bounds a step whose report never comes.
constexpr int StepTimeoutMs = 10 * 60 * 1000;

// The stage, ok and message keys are written over anything of the same name in extra. Each line is
// flushed at once, so a reader sees every stage as soon as it ends.
void stage(const QString &name, bool ok, const QString &message, QJsonObject extra = {})
{
    extra.insert(QStringLiteral("stage"), name);
    extra.insert(QStringLiteral("ok"), ok);
    extra.insert(QStringLiteral("message"), message);
    QTextStream(stdout) << QJsonDocument(extra).toJson(QJsonDocument::Compact) << '\n' << Qt::flush;
}

// Runs the event loop until finish() or the time-out.
class Step
{
public:
    // Returns true at once when finish() came first. Otherwise it returns whether finish(), rather
    // than the single-shot timer, ended the loop. The timer's context is the loop, so a pending
    // time-out dies with the Step.
    bool run(int timeoutMs)
    {
        if (m_done)
            return true;
        QTimer::singleShot(timeoutMs, &m_loop, [this] { m_loop.exit(1); });
        return m_loop.exec() == 0;
    }
    void finish()
    {
        m_done = true;
        m_loop.exit(0);
    }

private:
    QEventLoop m_loop;
    bool m_done = false;
};

// Reports the "connect" stage in both cases and returns whether the login succeeded. Unlike the
// board command's version, it sets no HTTP time-out.
bool connectBoard(SystemControlClient &client, const BoardTarget &t)
{
    client.setApiPort(t.port);
    client.setCredentials({t.email, t.password});
    Step step;
    QString error;
    QObject::connect(&client, &SystemControlClient::ready, &client, [&] { step.finish(); });
    QObject::connect(&client, &SystemControlClient::loginFailed, &client, [&](const QString &message) {
        error = QStringLiteral("login failed: ") + message;
        step.finish();
    });
    client.setCurrentBoardIp(t.host);
    if (!step.run(LoginTimeoutMs))
        error = QStringLiteral("no answer from the board within %1 s").arg(LoginTimeoutMs / 1000);
    stage(QStringLiteral("connect"), error.isEmpty(), error.isEmpty() ? QStringLiteral("logged in to %1").arg(t.host) : error);
    return error.isEmpty();
}

struct InstallOptions
{
    bool verifyOnly = false;
    bool allowDowngrade = false;
    // Set only by auto-update. The inspect step then refuses a package whose version differs.
    QString expectedVersion;    // auto-update: the manifest's version; the package must carry it
};

// upload, inspect, verify, install, reread. Returns the exit status.
int installPackage(SystemControlClient &client, const BoardTarget &t, const QString &path, const InstallOptions &options)
{
    // The update needs both a shell channel and the client's code project. If either is missing,
    // the upload stage fails before anything is sent.
    SystemCtl *ctl = client.createSystemCtl(nullptr, &client);
    if (!ctl || !client.codeProject()) {
        stage(QStringLiteral("upload"), false, QStringLiteral("no shell channel"));
        return BadInput;
    }
    // The updater drives every step. Each block below connects the signals it needs, starts the
    // step, and runs a Step until the report or StepTimeoutMs.
    PackageUpdater updater(client.codeProject(), ctl, t.sudoPassword);

    QString installed;
    {
        Step step;
        QObject::connect(&updater, &PackageUpdater::currentVersion, &updater,
                         [&](const QString &, const QString &version) {
                             installed = version;
                             step.finish();
                         });
        updater.fetchInstalledVersion();
        step.run(StepTimeoutMs);
        // The Step and its captured locals end with this block. Disconnecting keeps a later
        // currentVersion report from reaching them.
        QObject::disconnect(&updater, &PackageUpdater::currentVersion, nullptr, nullptr);
    }

    bool uploaded = false;
    QString uploadError;
    QString installer;
    bool inspected = false;
    {
        Step step;
        QObject::connect(&updater, &PackageUpdater::uploadFinished, &updater, [&](bool ok, const QString &error) {
            uploaded = ok;
            uploadError = error;
            // A successful upload does not end the step. The step waits for the installerVersion
            // report from the inspection; only a failed upload ends it at once.
            if (!ok)
                step.finish();
        });
        QObject::connect(&updater, &PackageUpdater::installerVersion, &updater,
                         [&](const QString &, const QString &version) {
                             installer = version;
                             inspected = true;
                             step.finish();
                         });
        updater.uploadAndCheck(path);
        // A time-out after a successful upload is reported as a missing inspection. A time-out
        // before any upload report leaves uploaded false.
        if (!step.run(StepTimeoutMs) && uploaded)
            uploadError = QStringLiteral("no inspection report");
    }
    stage(QStringLiteral("upload"), uploaded,
          uploaded ? QStringLiteral("%1 on the board").arg(updater.remotePath())
                   : (uploadError.isEmpty() ? QStringLiteral("no answer") : uploadError));
    if (!uploaded)
        return BadInput;
    const bool newer = updater.updateNeeded();
    QJsonObject versions{{QStringLiteral("installed"), installed},
                         {QStringLiteral("installer"), installer},
                         {QStringLiteral("updateNeeded"), newer}};
    // Shown only in the unexpected-package message: the package name, followed by a space and the
    // manifest version when there is one.
    const QString expected = QLatin1String(PackageUpdater::PackageName)
                             + (options.expectedVersion.isEmpty() ? QString() : QLatin1Char(' ') + options.expectedVersion);
    bool inspectOk = true;
    QString message;
    // The checks run in order: unreadable, then wrong package or version, then older, then
    // re-install, then newer. Only the first two, and a downgrade that is not allowed, fail the
    // stage.
    if (!inspected || updater.inspection() == PackageUpdater::Inspection::Unreadable
        || updater.inspection() == PackageUpdater::Inspection::Pending) {
        inspectOk = false;
        message = QStringLiteral("unreadable package: %1")
                      .arg(inspected ? updater.inspectionError() : QStringLiteral("no inspection report"));
    } else if (updater.inspection() != PackageUpdater::Inspection::Ok
               || (!options.expectedVersion.isEmpty() && installer != options.expectedVersion)) {
        inspectOk = false;
        message = QStringLiteral("Paquet inattendu: %1 %2 (attendu %3)").arg(updater.installerPackageName(), installer, expected);
    } else if (updater.isOlderThanInstalled()) {
        // An older package passes only with --allow-downgrade, or with --verify-only, where
        // nothing is installed.
        inspectOk = options.allowDowngrade || options.verifyOnly;
        message = options.allowDowngrade ? QStringLiteral("older than the installed version (allowed)")
                  : options.verifyOnly   ? QStringLiteral("older than the installed version")
                                         : QStringLiteral("older than the installed version (use --allow-downgrade)");
    } else if (updater.isReinstall()) {
        message = QStringLiteral("re-install of %1").arg(installer);
        versions.insert(QStringLiteral("reinstall"), true);
    } else if (newer) {
        message = QStringLiteral("update available");
    } else {
        // The package is neither older, a re-install, nor newer. The stage still passes, with this
        // message.
        message = QStringLiteral("installed version unknown");
    }
    stage(QStringLiteral("inspect"), inspectOk, message, versions);
    if (!inspectOk)
        return BadInput;

    QString fingerprint;
    bool valid = false;
    {
        Step step;
        QObject::connect(&updater, &PackageUpdater::signatureChecked, &updater, [&](const QString &fpr, bool ok) {
            fingerprint = fpr;
            valid = ok;
            step.finish();
        });
        updater.verifySignatureOnly();
        // On a time-out, the fingerprint field carries "no answer" and valid stays false.
        if (!step.run(StepTimeoutMs))
            fingerprint = QStringLiteral("no answer");
    }
    stage(QStringLiteral("verify"), valid, valid ? QStringLiteral("valid signature by %1").arg(fingerprint)
                                                 : QStringLiteral("invalid signature: %1").arg(fingerprint),
          {{QStringLiteral("fingerprint"), fingerprint}});
    if (!valid)
        return BadInput;
    // --verify-only ends here with Ok, after upload, inspect and signature check, without
    // installing.
    if (options.verifyOnly)
        return Ok;

    bool reread = false;
    QString rereadVersion;
    bool finished = false;
    bool success = false;
    {
        Step step;
        // Rereading the installed version is recorded but does not end the step. Only
        // installFinished does that.
        QObject::connect(&updater, &PackageUpdater::installedVersionReread, &updater, [&](const QString &version) {
            reread = true;
            rereadVersion = version;
        });
        QObject::connect(&updater, &PackageUpdater::installFinished, &updater, [&](bool ok) {
            finished = true;
            success = ok;
            step.finish();
        });
        updater.triggerInstall();
        // The result is not used. The reread and finished flags tell what came back before the
        // time-out.
        step.run(StepTimeoutMs);
    }
    // The install stage passes once the installed version was reread. If installFinished came
    // without a reread, the message is "installer failed".
    stage(QStringLiteral("install"), reread,
          reread ? QStringLiteral("installer done") : (finished ? QStringLiteral("installer failed") : QStringLiteral("no answer")));
    if (!reread)
        return BadInput;
    // success comes from installFinished. The message compares the reread version with the
    // package's version, and "(none)" stands in for an empty reread.
    stage(QStringLiteral("reread"), success,
          success ? QStringLiteral("installed version %1").arg(rereadVersion)
                  : QStringLiteral("installed version %1 is not %2")
                        .arg(rereadVersion.isEmpty() ? QStringLiteral("(none)") : rereadVersion, installer),
          {{QStringLiteral("installed"), rereadVersion}});
    return success ? Ok : BadInput;
}

// Fetches the manifest and the package it names for this board into folder (a private folder
// made for the run; the package's name there is fixed, nothing of the manifest names a path);
// returns its path and the manifest's version.
QString download(const QUrl &manifestUrl, const QString &folder, QString *version)
{
    QNetworkAccessManager network;
    UpdateManifest manifest;
    QString error;
    {
        Step step;
        QNetworkRequest request(manifestUrl);
        request.setRawHeader("Accept", "application/json");
        QNetworkReply *reply = network.get(request);
        // The body is read at most MaxSize + 1 bytes at a time. The one extra byte is enough to
        // tell that the body is over the cap, at which point the reply is aborted.
        reply->setReadBufferSize(64 * 1024);
        // Read as it arrives and cut at the feed's cap: a body that never ends costs nothing.
        QByteArray body;
        bool tooLarge = false;
        QObject::connect(reply, &QNetworkReply::readyRead, reply, [&] {
            body += reply->read(UpdateManifest::MaxSize + 1 - body.size());
            if (body.size() > UpdateManifest::MaxSize && !tooLarge) {
                tooLarge = true;
                reply->abort();
            }
        });
        QObject::connect(reply, &QNetworkReply::finished, reply, [&] { step.finish(); });
        // The manifest request gets 60 s. A time-out, an oversize body, a network error and a
        // parse failure each produce their own message.
        if (!step.run(60000)) {
            error = QStringLiteral("no answer from %1").arg(manifestUrl.toString());
        } else if (tooLarge) {
            error = QStringLiteral("manifest too large");
        } else if (reply->error() != QNetworkReply::NoError) {
            error = QStringLiteral("manifest: ") + reply->errorString();
        } else {
            // Takes whatever is still buffered after finished, within the same cap.
            body += reply->read(UpdateManifest::MaxSize + 1 - body.size());
            if (!UpdateManifest::fromJson(body, &manifest, &error, manifestUrl))
                error = QStringLiteral("manifest: ") + error;
        }
        // The handlers are disconnected before the abort, so signals from the abort cannot reach
        // body or the Step, which end with this block. deleteLater frees the reply.
        QObject::disconnect(reply, nullptr, nullptr, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    // selectArtifact picks the manifest entry for this platform. An empty name means none matched.
    const QString name = error.isEmpty() ? AutoUpdateDialog::selectArtifact(manifest) : QString();
    if (error.isEmpty() && name.isEmpty())
        error = QStringLiteral("no package for this platform in the manifest");
    QString path;
    if (error.isEmpty()) {
        path = folder + QStringLiteral("/package.deb");
        ArtifactDownload job(&network);
        Step step;
        QObject::connect(&job, &ArtifactDownload::finished, &job,
                         [&](ArtifactDownload::Result result, const QString &text) {
                             switch (result) {
                             case ArtifactDownload::Result::Ok: break;
                             case ArtifactDownload::Result::NetworkError: error = text; break;
                             case ArtifactDownload::Result::Integrity:
                                 error = QStringLiteral("size or SHA-256 differs from the manifest"); break;
                             case ArtifactDownload::Result::WriteError: error = QStringLiteral("cannot write ") + path; break;
                             case ArtifactDownload::Result::TooLarge:
                                 error = QStringLiteral("larger than %1 MiB without an announced size")
                                             .arg(UpdateSettings::maxArtifactBytes() / 1048576);
                                 break;
                             }
                             step.finish();
                         });
        // start() failing with "no sha256" is turned into a readable message. Any other start
        // error is prefixed with "cannot download: ". Once started, the download may take up to
        // StepTimeoutMs.
        if (!job.start(manifest.artifacts.value(name), path, &error, manifestUrl))
            error = error == QLatin1String("no sha256") ? QStringLiteral("the manifest gives no SHA-256 for the package")
                                                        : QStringLiteral("cannot download: ") + error;
        else if (!step.run(StepTimeoutMs))
            error = QStringLiteral("download timed out");
    }
    // The download stage is reported in every case. The version field is empty when the manifest
    // could not be read.
    stage(QStringLiteral("download"), error.isEmpty(),
          error.isEmpty() ? QStringLiteral("%1 %2 checked").arg(name, manifest.version) : error,
          {{QStringLiteral("version"), manifest.version}});
    *version = manifest.version;
    // An empty path tells the caller that the download failed and its stage has already been
    // printed.
    return error.isEmpty() ? path : QString();
}
} // namespace

// Returns -1 for bad arguments, which the caller turns into a usage message. Otherwise it returns
// Ok or BadInput from the stages.
int OrlimCtl::runBoardUpdate(const BoardTarget &target, const QString &command, QStringList args)
{
    SystemControlClient client;
    InstallOptions options;
    if (command == QLatin1String("update")) {
        QString file;
        // update takes its flags in any order and exactly one file. A second file, or any other
        // "--" word, returns -1.
        for (const QString &a : std::as_const(args)) {
            if (a == QLatin1String("--verify-only"))
                options.verifyOnly = true;
            else if (a == QLatin1String("--allow-downgrade"))
                options.allowDowngrade = true;
            else if (file.isEmpty() && !a.startsWith(QLatin1String("--")))
                file = a;
            else
                return -1;
        }
        if (file.isEmpty())
            return -1;
        if (!connectBoard(client, target))
            return BadInput;
        // The file path is made absolute before it is handed to the updater.
        return installPackage(client, target, QFileInfo(file).absoluteFilePath(), options);
    }
    // auto-update starts from the configured manifest URL. --manifest can replace it with an http
    // or https URL; other schemes and invalid URLs return -1.
    QUrl manifestUrl = DeviceUpdateService::configuredManifestUrl();
    while (!args.isEmpty()) {
        const QString opt = args.takeFirst();
        if (opt == QLatin1String("--allow-downgrade")) {
            options.allowDowngrade = true;
            continue;
        }
        if (opt != QLatin1String("--manifest") || args.isEmpty())
            return -1;
        manifestUrl = QUrl(args.takeFirst());
        if (!manifestUrl.isValid() || (manifestUrl.scheme() != QLatin1String("https") && manifestUrl.scheme() != QLatin1String("http")))
            return -1;
    }
    // The login happens before the folder is created and anything is downloaded, so an unreachable
    // board costs no download.
    if (!connectBoard(client, target))
        return BadInput;
    // The QTemporaryDir removes the folder and the package when it goes out of scope at return,
    // after the install has used the package.
    QTemporaryDir folder(QDir::tempPath() + QStringLiteral("/orlimctl-update-XXXXXX"));
    if (!folder.isValid()) {
        stage(QStringLiteral("download"), false, QStringLiteral("cannot create a private folder: ") + folder.errorString());
        return BadInput;
    }
    QString version;
    const QString path = download(manifestUrl, folder.path(), &version);
    if (path.isEmpty())
        return BadInput;
    // With the manifest's version set, the inspect step refuses a package that carries any other
    // version.
    options.expectedVersion = version;
    return installPackage(client, target, path, options);
}
