/*
 * Uploads a .deb file to the board through the code-project store and checks it with board
 * commands run on the shared command queue. uploadAndCheck hashes the file, wraps it as base64 in
 * a JSON body and streams it through a ThrottledBuffer into tmpSave. onUploadReplyFinished then
 * starts inspectPackage, whose dpkg-deb output feeds compareVersions. checkSignature runs dpkg-sig
 * and, when asked to, confirmInstall and triggerInstall, after which rereadAfterInstall compares
 * apt's version with the expected one. m_upload numbers each upload so that callbacks of an older
 * one are dropped, and m_uploadDone and m_inspection decide whether installation may run.
 */
#include "packageupdater.h"

#include "apisession.h"
#include "codeproject.h"
#include "controlfields.h"
#include "packageversion.h"
#include "shellquote.h"
#include "signatureverdict.h"
#include "systemctl.h"
#include "terminalpane.h"
#include "throttledbuffer.h"
#include "updatesettings.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>
#include <QTimer>

#include <memory>

Q_LOGGING_CATEGORY(lcPackageUpdater, "orlim.update.updater", QtInfoMsg)

namespace {
// Board output quoted in a log line, never with the sudo password in it.
QString loggable(const QString &text, const QString &secret)
{
    // Every occurrence of the password is masked before the text is cut to 4096 characters.
    QString out = text;
    if (!secret.isEmpty())
        out.replace(secret, QStringLiteral("********"));
    return out.left(4096);
}
} // namespace

PackageUpdater::PackageUpdater(CodeProject *codeProject, SystemCtl *ctl, const QString &sudoPassword, QObject *parent)
    : QObject(parent)
    , m_codeProject(codeProject)
    , m_ctl(ctl)
    , m_sudoPassword(sudoPassword)
{
    // Request errors of the code project are passed on as this object's own signal.
    if (codeProject)
        connect(codeProject, &CodeProject::requestError, this, &PackageUpdater::requestError);
    m_uploadStall = new QTimer(this);
    m_uploadStall->setSingleShot(true);
    // Single-shot stall guard, restarted by each upload or download progress report. When it fires
    // it aborts the upload and reports the interval in seconds: an interval of 30000 ms gives "no
    // progress for 30 s".
    connect(m_uploadStall, &QTimer::timeout, this, [this] {
        // A timeout that comes after the reply finished or was dropped does nothing.
        if (!m_reply)
            return;
        const QString error = tr("no progress for %1 s").arg(m_uploadStall->interval() / 1000.0);
        qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] upload stalled:" << error;
        dropRunningUpload();
        emit uploadFinished(false, error);
    });
}

QString PackageUpdater::boardPath() const
{
    // m_remotePath already starts with "/tmp/" and is appended to the workspace root. The whole
    // path is shell-quoted because it is placed into command lines.
    return shellQuote(QLatin1String(WorkspaceTempRoot) + m_remotePath);
}

qint64 PackageUpdater::chunkFor(qint64 bodySize)
{
    // One percent of the body per chunk, with a floor of 1024 bytes: 50000 bytes gives 1024 (500
    // is below the floor), and 10000000 bytes gives 100000.
    return qMax<qint64>(1024, bodySize / 100);
}

void PackageUpdater::runStep(const QString &command, Handler handler)
{
    // Without a queue, the handler is called at once with failure and code -1.
    if (!m_ctl) {
        handler(false, QString(), QStringLiteral("no command queue"), -1);
        return;
    }
    // One report per step: the first report of this very command text, then unsubscribe.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(m_ctl, &SystemCtl::commandFinished, this,
                          [connection, command, handler](const QString &cmd, bool ok, const QString &out,
                                                         const QString &err, int code) {
                              if (cmd != command)
                                  return;
                              QObject::disconnect(*connection);
                              handler(ok, out, err, code);
                          });
    // Each command carries the sudo password and the CommandTimeoutMs limit.
    m_ctl->runCommand(command, m_sudoPassword, CommandTimeoutMs);
}

QString PackageUpdater::boardFileName(const QByteArray &sha256)
{
    // 16 hex digits are the first 8 bytes of the digest.
    return QStringLiteral("update-%1.deb").arg(QString::fromLatin1(sha256.toHex().left(16)));
}

bool PackageUpdater::isOlderThanInstalled() const
{
    return PackageVersion::isOlder(m_installerVersion, m_installedVersion);
}

bool PackageUpdater::isReinstall() const
{
    return PackageVersion::isSame(m_installerVersion, m_installedVersion);
}

void PackageUpdater::dropRunningUpload()
{
    // The timer stops first so it cannot fire during teardown. Disconnecting before abort keeps
    // the finished signal that abort emits from reaching onUploadReplyFinished.
    m_uploadStall->stop();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    if (m_buffer)
        m_buffer->close();
    m_reply = nullptr;
    m_buffer = nullptr;
}

void PackageUpdater::uploadAndCheck(const QString &localDebPath)
{
    // A new package: whatever was uploaded, inspected or verified before is no longer current.
    ++m_upload;
    // The running upload is dropped before the state reset, so its late reports find nothing
    // current.
    dropRunningUpload();
    m_uploadDone = false;
    m_inspection = Inspection::Pending;
    m_inspectionError.clear();
    m_installerPackage.clear();
    m_installerVersion.clear();
    m_updateNeeded = false;
    m_remotePath.clear();
    // The reset above runs before this check, so even a failed call leaves no stale package
    // behind.
    if (!m_codeProject || !m_ctl) {
        qCWarning(lcPackageUpdater) << "[PackageUpdater] cp ou ctl nul !";
        emit uploadFinished(false, QStringLiteral("internal error"));
        return;
    }
    QFile file(localDebPath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] impossible d'ouvrir" << localDebPath << ":"
                                              << file.errorString();
        emit uploadFinished(false, localDebPath + QStringLiteral(" protected or not valid!"));
        return;
    }
    m_localPath = localDebPath;
    m_total = file.size();
    QByteArray bytes;
    // The whole file is read into memory in 8 KiB blocks, hashed and kept as it goes. An empty
    // read ends the loop early.
    bytes.reserve(qsizetype(m_total));
    QCryptographicHash hash(QCryptographicHash::Sha256);
    while (!file.atEnd()) {
        const QByteArray block = file.read(8192);
        if (block.isEmpty())
            break;
        hash.addData(block);
        bytes += block;
    }
    // The board-side name is ours, made from the content: nothing of the local file's name
    // (or of a manifest) reaches the board's commands, and one name is one content.
    m_remotePath = QStringLiteral("/tmp/") + boardFileName(hash.result());
    // Compact JSON body {"path", "content"}; the base64 content is about 4/3 the size of the file.
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("path"), m_remotePath},
                                                      {QStringLiteral("content"), QString::fromLatin1(bytes.toBase64())}})
                                .toJson(QJsonDocument::Compact);
    // The raw bytes are freed, and m_total now counts body bytes, which are what progress reports
    // count.
    bytes.clear();
    m_total = body.size();

    // The buffer gets the body, the chunk size and TickMs, with a callback that only logs
    // read/total.
    auto *buffer = new ThrottledBuffer(body, chunkFor(body.size()), TickMs, [](qint64 read, qint64 total) {
        qCDebug(lcPackageUpdater).nospace() << "[ThrottledBuffer] " << read << "/" << total;
    }, this);
    buffer->open(QIODevice::ReadOnly);
    // When tmpSave returns no reply, nothing else owns the buffer, so it is deleted here.
    QNetworkReply *reply = m_codeProject->tmpSave(m_remotePath, buffer, body.size());
    if (!reply) {
        delete buffer;
        emit uploadFinished(false, QStringLiteral("internal error"));
        return;
    }
    // Reparented to the reply so the buffer goes when the reply is deleted. m_reply and m_buffer
    // are QPointers, so they clear if either is deleted elsewhere.
    buffer->setParent(reply);
    m_reply = reply;
    m_buffer = buffer;
    // An upload that makes no progress (nothing sent, no answer) ends.
    m_uploadStall->start(UpdateSettings::transferTimeoutMs());
    // Download progress, meaning the answer arriving, also restarts the guard; start() with no
    // argument keeps the interval.
    connect(reply, &QNetworkReply::downloadProgress, m_uploadStall, qOverload<>(&QTimer::start));
    const qint64 bodySize = body.size();
    // The last reported amount is shared by the lambda's copies, so a lower report is skipped.
    auto lastSent = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::uploadProgress, this, [this, bodySize, lastSent](qint64 sent, qint64 total) {
        // A streamed body has no total for the network stack (it reports what went so far, or
        // 0/0 when done): the body's own size is the total. Progress never goes back.
        m_uploadStall->start();
        // For example, with a 1000-byte body a report of 400/0 becomes 400/1000.
        if (total < 1 || total < bodySize)
            total = bodySize;
        qCDebug(lcPackageUpdater).nospace() << "[ReplyProgress] " << sent << "/" << total;
        if (sent < *lastSent)
            return;
        *lastSent = sent;
        emit uploadProgress(sent, total);
    });
    connect(reply, &QNetworkReply::finished, this, &PackageUpdater::onUploadReplyFinished);
}

void PackageUpdater::onUploadReplyFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    // The finished signal of a dropped or older reply is ignored.
    if (!reply || reply != m_reply)
        return;
    m_reply = nullptr;
    m_buffer = nullptr;
    m_uploadStall->stop();
    // Full progress is emitted even on failure, so the bar always ends at the total.
    if (m_total > 0)
        emit uploadProgress(m_total, m_total);
    const bool ok = reply->error() == QNetworkReply::NoError;
    const QString error = ok ? QString() : ApiSession::errorText(reply);
    reply->deleteLater();
    // The package counts as on the board only without a network error, and only then does
    // inspection start.
    m_uploadDone = ok;
    emit uploadFinished(ok, error);
    if (ok)
        inspectPackage();
}

void PackageUpdater::cancelUpload()
{
    if (m_reply)
        qCDebug(lcPackageUpdater) << "[PackageUpdater] cancel upload";
    dropRunningUpload();
    // Nothing is current any more: reports still coming for the last package are dropped.
    ++m_upload;
    m_uploadDone = false;
    m_inspection = Inspection::Pending;
    m_remotePath.clear();
    // Reported as a failed upload with the "Annulé" text, even when nothing was running.
    emit uploadFinished(false, tr("Annulé"));
}

namespace {
// One line of a tool's error output, fit for a status line.
QString reasonLine(const QString &text)
{
    QString line;
    // Only the first 64 KiB is searched. The first non-empty line is taken, its control and format
    // characters become spaces, and it is cut to 200 characters.
    for (const QString &l : text.left(64 * 1024).split(QLatin1Char('\n'))) {
        if (!l.trimmed().isEmpty()) {
            line = l.trimmed();
            break;
        }
    }
    for (QChar &c : line) {
        if (c.category() == QChar::Other_Control || c.category() == QChar::Other_Format)
            c = QLatin1Char(' ');
    }
    return line.left(200);
}
} // namespace

void PackageUpdater::inspectPackage()
{
    // The upload number is captured: if a new upload or a cancel happened meanwhile, the result is
    // dropped.
    const int upload = m_upload;
    runStep(QStringLiteral("dpkg-deb --info %1").arg(boardPath()),
            [this, upload](bool ok, const QString &out, const QString &err, int code) {
                if (upload != m_upload)
                    return;
                if (!ok) {
                    qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] compareVersions KO:" << err.left(4096);
                    m_inspection = Inspection::Unreadable;
                    // Code -100 is reported as "timeout". Otherwise the first line of error output
                    // is used, and when that is empty, "dpkg-deb <code>".
                    m_inspectionError = code == -100 ? QStringLiteral("timeout") : reasonLine(err);
                    if (m_inspectionError.isEmpty())
                        m_inspectionError = QStringLiteral("dpkg-deb %1").arg(code);
                    // Empty strings tell the page that the inspection ended without a readable
                    // package.
                    emit installerVersion(QString(), QString(), QString(), QString(), QString());
                    return;
                }
                // The info output indents the control fields, so they are unindented before
                // parsing.
                compareVersions(ControlFields::unindentInfo(out));
            });
}

void PackageUpdater::compareVersions(const QString &text)
{
    const ControlFields c = ControlFields::fromText(text, ControlFields::systemLanguage());
    // Both Package and Version are required; either one missing makes the package unreadable.
    if (!c.isComplete()) {
        qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] format inattendu:" << loggable(text.left(4096), m_sudoPassword);
        m_inspection = Inspection::Unreadable;
        m_inspectionError = tr("format inattendu");
        emit installerVersion(QString(), QString(), QString(), QString(), QString());
        return;
    }
    // m_packageName is also written by fetchInstalledVersion; the later report wins.
    m_packageName = c.package;
    m_installerPackage = c.package;
    m_installerVersion = c.version;
    // A package of another name never counts as an update, and triggerInstall refuses it later.
    if (c.package != QLatin1String(PackageName)) {
        qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] not a package of" << PackageName << ":" << c.package;
        m_inspection = Inspection::OtherPackage;
        m_updateNeeded = false;
    } else {
        m_inspection = Inspection::Ok;
        m_updateNeeded = PackageVersion::isNewer(m_installerVersion, m_installedVersion);
    }
    emit installerVersion(c.package, c.version, c.description, c.fixes, c.features);
}

void PackageUpdater::fetchInstalledVersion()
{
    runStep(QStringLiteral("apt show %1").arg(QLatin1String(PackageName)),
            [this](bool, const QString &out, const QString &, int) {
                const ControlFields c = ControlFields::fromText(out, ControlFields::systemLanguage());
                if (!c.isComplete()) {
                    qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] format inattendu:" << loggable(out, m_sudoPassword);
                    emit currentVersion(QString(), QString(), QString(), QString(), QString());
                    return;
                }
                m_packageName = c.package;
                m_installedVersion = c.version;
                // When the installed version arrives after the inspection, updateNeeded is
                // computed here; otherwise compareVersions does it.
                if (m_inspection == Inspection::Ok)
                    m_updateNeeded = PackageVersion::isNewer(m_installerVersion, m_installedVersion);
                emit currentVersion(c.package, c.version, c.description, c.fixes, c.features);
            });
}

void PackageUpdater::signVerify()
{
    checkSignature(true);
}

void PackageUpdater::verifySignatureOnly()
{
    checkSignature(false);
}

void PackageUpdater::checkSignature(bool installAfter)
{
    const int upload = m_upload;
    runStep(QStringLiteral("dpkg-sig --verify %1").arg(boardPath()),
            [this, installAfter, upload](bool ok, const QString &out, const QString &err, int code) {
                if (upload != m_upload)
                    return;
                // Success is passed only when the command ran and exited with 0. The fingerprint
                // is judged against the trusted one from settings.
                const SignatureVerdict v =
                    SignatureVerdict::evaluate(ok && code == 0, out, err, UpdateSettings::trustedFingerprint());
                qCInfo(lcPackageUpdater).noquote() << "[PackageUpdater] signature" << v.fingerprint
                                                   << (v.valid ? "valid" : "invalid");
                // Emitted in both modes, before any install check.
                emit signatureChecked(v.fingerprint, v.valid);
                if (!installAfter)
                    return;
                // A package that could not be inspected as ours is never installed, not even
                // with the pass phrase.
                if (!m_uploadDone || m_inspection != Inspection::Ok) {
                    qCWarning(lcPackageUpdater) << "[PackageUpdater] no inspected package to install";
                    return;
                }
                // confirmInstall may show modal dialogs before the install starts.
                if (confirmInstall(v.fingerprint, v.valid))
                    triggerInstall();
            });
}

bool PackageUpdater::confirmInstall(const QString &fingerprint, bool valid)
{
    // Only a valid signature skips the question: a failed check that merely names the trusted
    // key (a tampered package re-signed with a look-alike) must not go in silently.
    if (valid && SignatureVerdict::namesTrustedKey(fingerprint, UpdateSettings::trustedFingerprint()))
        return true;
    const auto answer = QMessageBox::warning(
        nullptr, tr("Signature invalide"),
        tr("La signature de l’installateur est incorrecte.\nSi vous connaissez la phrase magique, vous pouvez forcer "
           "l’installation."),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::No);
    if (answer != QMessageBox::Yes)
        return false;
    bool accepted = false;
    const QString text = QInputDialog::getText(nullptr, tr("Phrase magique requise"),
                                               tr("Entrez la phrase magique pour poursuivre :"), QLineEdit::Normal,
                                               QString(), &accepted);
    // The typed phrase is compared after trimming. Cancelling leaves accepted false, so it ends
    // with the same refusal message.
    if (accepted && text.trimmed() == UpdateSettings::passPhrase())
        return true;
    QMessageBox::critical(nullptr, tr("Installation annulée"), tr("Phrase magique incorrecte — installation interrompue."));
    return false;
}

void PackageUpdater::triggerInstall()
{
    // Only the package of the current upload, once it is on the board and inspected as ours.
    if (!m_uploadDone || m_remotePath.isEmpty() || m_inspection != Inspection::Ok) {
        qCWarning(lcPackageUpdater) << "[PackageUpdater] no inspected package to install";
        emit installFinished(false);
        return;
    }
    emit installStarted();
    // The expected version is captured now, so a later upload cannot change what the reread
    // compares against.
    const QString expected = m_installerVersion;
    runStep(QStringLiteral("sudo dpkg -i --force-overwrite %1").arg(boardPath()),
            [this, expected](bool ok, const QString &, const QString &err, int code) {
                // A failed install is reported at once and triggers no reread.
                if (!ok) {
                    qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] installation failed:" << code << err;
                    emit installFinished(false);
                    return;
                }
                rereadAfterInstall(expected);
            });
}

void PackageUpdater::rereadAfterInstall(const QString &expected)
{
    // The installer's word is not taken: the version the package manager now reports must be
    // the one that was installed.
    runStep(QStringLiteral("apt show %1").arg(QLatin1String(PackageName)),
            [this, expected](bool, const QString &out, const QString &, int) {
                const ControlFields c = ControlFields::fromText(out, ControlFields::systemLanguage());
                // Emitted first, even with an empty version when apt's output could not be read.
                emit installedVersionReread(c.version);
                if (c.isComplete()) {
                    m_installedVersion = c.version;
                    m_updateNeeded = PackageVersion::isNewer(m_installerVersion, m_installedVersion);
                    emit currentVersion(c.package, c.version, c.description, c.fixes, c.features);
                }
                // Success needs a non-empty version equal to the expected string: expected "1.2.0"
                // with "1.2.0" reported gives true, while an empty or "1.1.9" report gives false
                // and a warning.
                const bool same = !c.version.isEmpty() && c.version == expected;
                if (!same)
                    qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] installed version" << c.version
                                                          << "is not the installer's" << expected;
                emit installFinished(same);
            });
}
