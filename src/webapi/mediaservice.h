#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QLoggingCategory>
#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class ApiSession;
class QNetworkReply;

Q_DECLARE_LOGGING_CATEGORY(lcMediaService)

// Client of the board's media endpoints: list a folder, download, direct file URL, delete,
// rename, upload. Results come as signals; failures only as requestError.
class MediaService : public QObject
{
    Q_OBJECT
public:
    struct Entry
    {
        QString name;
        bool isDir = false;
        qint64 size = 0;
        QDateTime mtime;
        QString thumbUrl;
    };

    explicit MediaService(ApiSession *session, QObject *parent = nullptr);

    QNetworkReply *list(const QString &path);
    QNetworkReply *download(const QStringList &paths);
    QUrl rawUrl(const QString &file) const;
    QNetworkReply *remove(const QString &file);
    QNetworkReply *rename(const QString &oldPath, const QString &newPath);
    // Refuses (requestError "upload", nothing sent, null) a list holding a name with a control
    // character. When the board answers with a JSON object listing "files", every uploaded
    // name must be among them, or the upload is reported failed.
    QNetworkReply *upload(const QStringList &localPaths, const QString &remoteDir);

    // A reply carrying this dynamic property set to true is read by someone else (for example
    // a download streamed to disk): the service then only releases it.
    static const char *const ExternalConsumerProperty;

    // Why a local file's name cannot be uploaded (it holds a control character), or empty.
    static QString uploadNameError(const QString &localPath);
    // A name as it may be shown or logged: control characters written as \n, \t or \xNN.
    static QString printableName(const QString &name);
    // The part's Content-Disposition: an ASCII "filename", and beside it, for a name with
    // quotes, backslashes or non-ASCII characters, "filename*=UTF-8''<percent-encoded>" (RFC 7578).
    static QByteArray contentDisposition(const QString &fileName);

public Q_SLOTS:
    void onReplyFinished();

Q_SIGNALS:
    void listReady(QList<MediaService::Entry> entries);
    void downloadReady(QByteArray data, QString suggestedName);
    void deleteDone(bool ok);
    void renameDone(bool ok);
    void uploadDone(bool ok);
    void requestError(QString operation, QString message);

private:
    QNetworkReply *track(QNetworkReply *reply, const QString &operation);

    ApiSession *m_session = nullptr;
    QHash<QNetworkReply *, QString> m_pending;
};

Q_DECLARE_METATYPE(MediaService::Entry)
