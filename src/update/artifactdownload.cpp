/*
 * Streams one artifact from a network reply into a QSaveFile and feeds the same bytes to a SHA-256
 * hash, then decides in onFinished whether to commit the file or discard it. start checks the
 * artifact, resets every per-run field and wires the reply. onReadyRead, the redirect check and
 * the stall timer can each end the reply early by aborting it and recording why in a flag or in
 * m_stopped. Every end of a run that abort() did not cancel comes through onFinished, which reads
 * those flags before the reply's own error and then emits finished.
 */
#include "artifactdownload.h"

#include "updatesettings.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>

Q_LOGGING_CATEGORY(lcArtifactDownload, "orlim.update.download", QtInfoMsg)

ArtifactDownload::ArtifactDownload(QNetworkAccessManager *manager, QObject *parent)
    : QObject(parent)
    , m_manager(manager)
{
    // Single-shot and restarted by every readyRead and progress report, so it fires only after a
    // whole interval with no data; start sets the interval.
    m_stall.setSingleShot(true);
    connect(&m_stall, &QTimer::timeout, this, [this] {
        // The interval in milliseconds is shown in seconds, e.g. 30000 gives "no data for 30 s";
        // stop records the reason before aborting so onFinished reports it.
        stop(QStringLiteral("no data for %1 s").arg(m_stall.interval() / 1000.0));
    });
}

ArtifactDownload::~ArtifactDownload()
{
    if (m_reply) {
        // Disconnected first so the abort's finished signal never reaches onFinished on an object
        // being destroyed.
        disconnect(m_reply, nullptr, this, nullptr);
        m_reply->abort();
        m_reply->deleteLater();
    }
    // An uncommitted save file removes its temporary file when destroyed.
}

bool ArtifactDownload::start(const Artifact &artifact, const QString &localPath, QString *error, const QUrl &manifestUrl)
{
    static const QRegularExpression sha256(QStringLiteral("^[0-9A-Fa-f]{64}$"));
    // Both checks come before abort(), so a refused start leaves a download already running
    // untouched.
    if (!artifact.url.isValid() || artifact.url.isEmpty()) {
        *error = QStringLiteral("no url");
        return false;
    }
    if (!sha256.match(artifact.sha256).hasMatch()) {
        *error = QStringLiteral("no sha256");
        return false;
    }
    // Drops a previous run's reply and save file before its state is overwritten.
    abort();
    m_artifact = artifact;
    m_manifestUrl = manifestUrl;
    m_path = localPath;
    m_received = 0;
    // Without an announced size the hash is only known at the end: the cap bounds the disk.
    m_limit = artifact.size > 0 ? artifact.size : UpdateSettings::maxArtifactBytes();
    m_tooLong = false;
    m_writeFailed = false;
    m_stopped.clear();
    m_hash.reset();
    m_file = std::make_unique<QSaveFile>(localPath);
    if (!m_file->open(QIODevice::WriteOnly)) {
        *error = m_file->errorString();
        m_file.reset();
        return false;
    }
    QNetworkRequest request(artifact.url);
    request.setRawHeader("Accept", "application/octet-stream");
    // Every hop is checked against the artifact rule, not only the URL as written.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
    m_reply = m_manager->get(request);
    m_reply->setReadBufferSize(ReadBufferSize);
    // Starts the stall clock with the configured interval; later restarts without an argument
    // reuse it.
    m_stall.start(UpdateSettings::transferTimeoutMs());
    connect(m_reply, &QNetworkReply::redirected, this, &ArtifactDownload::onRedirected);
    connect(m_reply, &QNetworkReply::readyRead, this, &ArtifactDownload::onReadyRead);
    connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
        m_stall.start();
        // Without a Content-Length the reply ends with a "total" equal to what arrived; the
        // size was never known.
        if (m_reply && !m_reply->header(QNetworkRequest::ContentLengthHeader).isValid())
            total = -1;
        emit progress(received, total);
    });
    connect(m_reply, &QNetworkReply::finished, this, &ArtifactDownload::onFinished);
    return true;
}

void ArtifactDownload::onRedirected(const QUrl &url)
{
    if (!m_reply)
        return;
    if (!UpdateManifest::isArtifactUrlAllowed(url, m_manifestUrl)) {
        qCWarning(lcArtifactDownload).noquote() << "[AutoUpdate] redirect refused:" << url.toDisplayString();
        stop(QStringLiteral("redirect to %1 refused").arg(url.host().isEmpty() ? url.toDisplayString() : url.host()));
        return;
    }
    // Under the user-verified policy the reply follows a redirect only after this signal; a
    // refused hop is aborted instead.
    emit m_reply->redirectAllowed();
}

void ArtifactDownload::stop(const QString &why)
{
    if (!m_reply)
        return;
    m_stopped = why;
    m_reply->abort();
}

void ArtifactDownload::abort()
{
    m_stall.stop();
    if (m_reply) {
        QNetworkReply *reply = m_reply;
        // Cleared and disconnected before the abort, so no handler here sees the aborted reply and
        // an aborted run emits no finished.
        m_reply = nullptr;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
}

void ArtifactDownload::onReadyRead()
{
    if (!m_reply || !m_file)
        return;
    m_stall.start();
    const QByteArray bytes = m_reply->readAll();
    m_received += bytes.size();
    // More than announced (or than the cap): stop at once rather than fill the disk.
    if (m_received > m_limit) {
        m_tooLong = true;
        m_reply->abort();
        return;
    }
    m_hash.addData(bytes);
    if (m_file->write(bytes) != bytes.size()) {
        m_writeFailed = true;
        m_reply->abort();
    }
}

void ArtifactDownload::fail(Result result, const QString &error)
{
    if (m_file) {
        m_file->cancelWriting();
        m_file.reset();
    }
    emit finished(result, error);
}

void ArtifactDownload::onFinished()
{
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    if (m_stopped.isEmpty())
        onReadyRead();
    m_stall.stop();
    m_reply = nullptr;
    // deleteLater keeps the reply usable for the error check below.
    reply->deleteLater();
    if (!m_stopped.isEmpty())
        return fail(Result::NetworkError, m_stopped);
    if (m_tooLong)
        return fail(m_artifact.size > 0 ? Result::Integrity : Result::TooLarge, QString());
    if (m_writeFailed)
        return fail(Result::WriteError, QString());
    // Checked after the flags: an abort made here also shows as a reply error and would hide the
    // real cause.
    if (reply->error() != QNetworkReply::NoError)
        return fail(Result::NetworkError, reply->errorString());
    const QString digest = QString::fromLatin1(m_hash.result().toHex());
    if ((m_artifact.size > 0 && m_received != m_artifact.size)
        || digest.compare(m_artifact.sha256, Qt::CaseInsensitive) != 0) {
        qCWarning(lcArtifactDownload).noquote() << "[AutoUpdate] artifact mismatch: size" << m_received << "expected"
                                                << m_artifact.size << "sha256" << digest << "expected"
                                                << m_artifact.sha256;
        return fail(Result::Integrity, QString());
    }
    // The save file replaces localPath only on commit; a failing commit leaves no file.
    if (!m_file->commit()) {
        m_file.reset();
        emit finished(Result::WriteError, QString());
        return;
    }
    m_file.reset();
    emit finished(Result::Ok, QString());
}
