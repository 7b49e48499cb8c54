#pragma once

#include "updatemanifest.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QString>
#include <QTimer>

#include <memory>

class QNetworkAccessManager;


Q_DECLARE_LOGGING_CATEGORY(lcArtifactDownload)

// Downloads one release artifact to a save file, hashing it as it arrives, and commits the
// file only when its size and SHA-256 are the manifest's. Memory stays bounded whatever the
// artifact's size. A failed download leaves no file behind.
class ArtifactDownload : public QObject
{
    Q_OBJECT
public:
    enum class Result { Ok, NetworkError, Integrity, WriteError, TooLarge };
    Q_ENUM(Result)

    // Bytes the reply may buffer before the save file catches up.
    static constexpr qint64 ReadBufferSize = 1024 * 1024;

    explicit ArtifactDownload(QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~ArtifactDownload() override;

    // Refuses (false, *error set, nothing created) an artifact without a valid URL or without a
    // well-formed SHA-256, or a path that cannot be written. manifestUrl is where the manifest
    // came from: every redirect hop must be an artifact URL it allows. An artifact without a
    // size is cut at UpdateSettings::maxArtifactBytes(); a download that makes no progress for
    // UpdateSettings::transferTimeoutMs() fails.
    bool start(const Artifact &artifact, const QString &localPath, QString *error, const QUrl &manifestUrl = QUrl());
    void abort();
    bool isRunning() const { return m_reply; }
    QString localPath() const { return m_path; }

Q_SIGNALS:
    void progress(qint64 received, qint64 total);
    // error: the network error text for NetworkError (or why it was ended: a refused redirect
    // naming its host, no progress), otherwise empty.
    void finished(ArtifactDownload::Result result, QString error);

private:
    void onReadyRead();
    void onFinished();
    void fail(Result result, const QString &error);
    void onRedirected(const QUrl &url);
    void stop(const QString &why);

    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    Artifact m_artifact;
    QString m_path;
    QUrl m_manifestUrl;
    qint64 m_received = 0;
    qint64 m_limit = 0;
    bool m_tooLong = false;
    bool m_writeFailed = false;
    QString m_stopped;          // why the download was ended here (redirect refused, stalled)
    QTimer m_stall;
};
