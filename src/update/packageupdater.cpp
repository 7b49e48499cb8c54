#include "packageupdater.h"

#include "codeproject.h"
#include "controlfields.h"
#include "packageversion.h"
#include "shellquote.h"
#include "signatureverdict.h"
#include "systemctl.h"
#include "terminalpane.h"
#include "throttledbuffer.h"
#include "updatesettings.h"

#include <QFile>
#include <QFileInfo>
#include <QInputDialog>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QNetworkReply>

#include <memory>

Q_LOGGING_CATEGORY(lcPackageUpdater, "orlim.update.updater", QtInfoMsg)

namespace {
// Board output quoted in a log line, never with the sudo password in it.
QString loggable(const QString &text, const QString &secret)
{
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
    if (codeProject)
        connect(codeProject, &CodeProject::requestError, this, &PackageUpdater::requestError);
}

QString PackageUpdater::boardPath() const
{
    return shellQuote(QLatin1String(WorkspaceTempRoot) + m_remotePath);
}

qint64 PackageUpdater::chunkFor(qint64 bodySize)
{
    return qMax<qint64>(1024, bodySize / 100);
}

void PackageUpdater::runStep(const QString &command, Handler handler)
{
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
    m_ctl->runCommand(command, m_sudoPassword, CommandTimeoutMs);
}

void PackageUpdater::uploadAndCheck(const QString &localDebPath)
{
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
    m_remotePath = QStringLiteral("/tmp/") + QFileInfo(localDebPath).fileName();
    m_total = file.size();
    QByteArray bytes;
    bytes.reserve(qsizetype(m_total));
    while (!file.atEnd()) {
        const QByteArray block = file.read(8192);
        if (block.isEmpty())
            break;
        bytes += block;
    }
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("path"), m_remotePath},
                                                      {QStringLiteral("content"), QString::fromLatin1(bytes.toBase64())}})
                                .toJson(QJsonDocument::Compact);
    bytes.clear();
    m_total = body.size();

    auto *buffer = new ThrottledBuffer(body, chunkFor(body.size()), TickMs, [](qint64 read, qint64 total) {
        qCDebug(lcPackageUpdater).nospace() << "[ThrottledBuffer] " << read << "/" << total;
    }, this);
    buffer->open(QIODevice::ReadOnly);
    QNetworkReply *reply = m_codeProject->tmpSave(m_remotePath, buffer, body.size());
    if (!reply) {
        delete buffer;
        emit uploadFinished(false, QStringLiteral("internal error"));
        return;
    }
    buffer->setParent(reply);
    m_reply = reply;
    m_buffer = buffer;
    const qint64 bodySize = body.size();
    auto lastSent = std::make_shared<qint64>(0);
    connect(reply, &QNetworkReply::uploadProgress, this, [this, bodySize, lastSent](qint64 sent, qint64 total) {
        // A streamed body has no total for the network stack (it reports what went so far, or
        // 0/0 when done): the body's own size is the total. Progress never goes back.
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
    if (!reply || reply != m_reply)
        return;
    m_reply = nullptr;
    m_buffer = nullptr;
    if (m_total > 0)
        emit uploadProgress(m_total, m_total);
    const bool ok = reply->error() == QNetworkReply::NoError;
    const QString error = ok ? QString() : reply->errorString();
    reply->deleteLater();
    emit uploadFinished(ok, error);
    if (ok)
        inspectPackage();
}

void PackageUpdater::cancelUpload()
{
    if (m_reply) {
        qCDebug(lcPackageUpdater) << "[PackageUpdater] cancel upload";
        QNetworkReply *reply = m_reply;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    if (m_buffer)
        m_buffer->close();
    m_reply = nullptr;
    m_buffer = nullptr;
    emit uploadFinished(false, tr("Annulé"));
}

void PackageUpdater::inspectPackage()
{
    runStep(QStringLiteral("dpkg-deb --info %1").arg(boardPath()),
            [this](bool ok, const QString &out, const QString &err, int) {
                if (!ok) {
                    qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] compareVersions KO:" << err;
                    emit installerVersion(QString(), QString(), QString(), QString(), QString());
                    return;
                }
                compareVersions(ControlFields::unindentInfo(out));
            });
}

void PackageUpdater::compareVersions(const QString &text)
{
    const ControlFields c = ControlFields::fromText(text, ControlFields::systemLanguage());
    if (!c.isComplete()) {
        qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] format inattendu:" << loggable(text, m_sudoPassword);
        emit installerVersion(QString(), QString(), QString(), QString(), QString());
        return;
    }
    m_packageName = c.package;
    m_installerVersion = c.version;
    m_updateNeeded = PackageVersion::isNewer(m_installerVersion, m_installedVersion);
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
                if (!m_installerVersion.isEmpty())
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
    runStep(QStringLiteral("dpkg-sig --verify %1").arg(boardPath()),
            [this, installAfter](bool ok, const QString &out, const QString &err, int code) {
                const SignatureVerdict v =
                    SignatureVerdict::evaluate(ok && code == 0, out, err, UpdateSettings::trustedFingerprint());
                qCInfo(lcPackageUpdater).noquote() << "[PackageUpdater] signature" << v.fingerprint
                                                   << (v.valid ? "valid" : "invalid");
                emit signatureChecked(v.fingerprint, v.valid);
                if (installAfter && confirmInstall(v.fingerprint, v.valid))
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
    if (accepted && text.trimmed() == UpdateSettings::passPhrase())
        return true;
    QMessageBox::critical(nullptr, tr("Installation annulée"), tr("Phrase magique incorrecte — installation interrompue."));
    return false;
}

void PackageUpdater::triggerInstall()
{
    emit installStarted();
    runStep(QStringLiteral("sudo dpkg -i --force-overwrite %1").arg(boardPath()),
            [this](bool ok, const QString &, const QString &err, int code) {
                if (!ok) {
                    qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] installation failed:" << code << err;
                    emit installFinished(false);
                    return;
                }
                rereadAfterInstall();
            });
}

void PackageUpdater::rereadAfterInstall()
{
    // The installer's word is not taken: the version the package manager now reports must be
    // the one that was installed.
    runStep(QStringLiteral("apt show %1").arg(QLatin1String(PackageName)),
            [this](bool, const QString &out, const QString &, int) {
                const ControlFields c = ControlFields::fromText(out, ControlFields::systemLanguage());
                emit installedVersionReread(c.version);
                if (c.isComplete()) {
                    m_installedVersion = c.version;
                    m_updateNeeded = PackageVersion::isNewer(m_installerVersion, m_installedVersion);
                    emit currentVersion(c.package, c.version, c.description, c.fixes, c.features);
                }
                const bool same = !c.version.isEmpty()
                                  && (m_installerVersion.isEmpty() || c.version == m_installerVersion);
                if (!same)
                    qCWarning(lcPackageUpdater).noquote() << "[PackageUpdater] installed version" << c.version
                                                          << "is not the installer's" << m_installerVersion;
                emit installFinished(same);
            });
}
