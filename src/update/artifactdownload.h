#pragma once

#include "updatemanifest.h"

#include <QCryptographicHash>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSaveFile>
#include <QString>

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
    enum class Result { Ok, NetworkError, Integrity, WriteError };
    Q_ENUM(Result)

    // Bytes the reply may buffer before the save file catches up.
    static constexpr qint64 ReadBufferSize = 1024 * 1024;

    explicit ArtifactDownload(QNetworkAccessManager *manager, QObject *parent = nullptr);
    ~ArtifactDownload() override;

    // Refuses (false, *error set, nothing created) an artifact without a valid URL or without a
    // well-formed SHA-256, or a path that cannot be written.
    bool start(const Artifact &artifact, const QString &localPath, QString *error);
    void abort();
    bool isRunning() const { return m_reply; }
    QString localPath() const { return m_path; }

Q_SIGNALS:
    void progress(qint64 received, qint64 total);
    // error: the network error text for NetworkError, otherwise empty.
    void finished(ArtifactDownload::Result result, QString error);

private:
    void onReadyRead();
    void onFinished();
    void fail(Result result, const QString &error);

    QNetworkAccessManager *m_manager = nullptr;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
    QCryptographicHash m_hash{QCryptographicHash::Sha256};
    Artifact m_artifact;
    QString m_path;
    qint64 m_received = 0;
    bool m_tooLong = false;
    bool m_writeFailed = false;
};
