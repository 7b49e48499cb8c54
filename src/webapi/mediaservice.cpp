#include "mediaservice.h"

#include "apisession.h"
#include "boardreplies.h"

#include <QFile>
#include <QFileInfo>
#include <QHttpMultiPart>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>

Q_LOGGING_CATEGORY(lcMediaService, "orlim.webapi.media", QtInfoMsg)

const char *const MediaService::ExternalConsumerProperty = "externalConsumer";

MediaService::MediaService(ApiSession *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    qRegisterMetaType<MediaService::Entry>();
    qRegisterMetaType<QList<MediaService::Entry>>();
}

QNetworkReply *MediaService::track(QNetworkReply *reply, const QString &operation)
{
    if (!reply)
        return nullptr;
    m_pending.insert(reply, operation);
    connect(reply, &QNetworkReply::finished, this, &MediaService::onReplyFinished);
    return reply;
}

QNetworkReply *MediaService::list(const QString &path)
{
    QMap<QString, QVariant> query;
    if (!path.isEmpty())
        query.insert(QStringLiteral("path"), path);
    return track(m_session->get(QStringLiteral("/media/list"), query), QStringLiteral("list"));
}

QNetworkReply *MediaService::download(const QStringList &paths)
{
    const QJsonObject body{{QStringLiteral("paths"), QJsonArray::fromStringList(paths)}};
    return track(m_session->postJson(QStringLiteral("/media/download"), body), QStringLiteral("download"));
}

QUrl MediaService::rawUrl(const QString &file) const
{
    QUrl url = m_session->resolveUrl(QStringLiteral("/media/raw"));
    if (!url.isEmpty())
        url.setQuery(ApiSession::encodeQuery({{QStringLiteral("file"), file}}), QUrl::StrictMode);
    return url;
}

QNetworkReply *MediaService::remove(const QString &file)
{
    // The path goes into the query percent-encoded, so "&", "=", "#" or spaces stay part of it.
    const QString path = QStringLiteral("/media/delete?file=%1").arg(QString::fromLatin1(QUrl::toPercentEncoding(file)));
    return track(m_session->deleteResource(path), QStringLiteral("delete"));
}

QNetworkReply *MediaService::rename(const QString &oldPath, const QString &newPath)
{
    const QJsonObject body{{QStringLiteral("old"), oldPath}, {QStringLiteral("new"), newPath}};
    return track(m_session->postJson(QStringLiteral("/media/rename"), body), QStringLiteral("rename"));
}

QNetworkReply *MediaService::upload(const QStringList &localPaths, const QString &remoteDir)
{
    if (localPaths.isEmpty())
        return nullptr;
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    for (const QString &path : localPaths) {
        auto *file = new QFile(path, multipart);
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            continue;
        }
        QHttpPart part;
        QString name = QFileInfo(path).fileName();
        name.replace(QLatin1Char('"'), QLatin1Char('_'));
        part.setHeader(QNetworkRequest::ContentDispositionHeader,
                       QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(name));
        part.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/octet-stream"));
        part.setBodyDevice(file);
        multipart->append(part);
    }
    QMap<QString, QVariant> query;
    if (!remoteDir.isEmpty())
        query.insert(QStringLiteral("path"), remoteDir);
    QNetworkReply *reply = m_session->postMultipart(QStringLiteral("/media/upload"), multipart, query);
    if (!reply) {
        delete multipart;
        return nullptr;
    }
    multipart->setParent(reply);
    return track(reply, QStringLiteral("upload"));
}

void MediaService::onReplyFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    const QString operation = m_pending.take(reply);
    if (reply->error() != QNetworkReply::NoError) {
        // The board's own reason when it gives one, with the HTTP status it came with
        // ("the new name exists already (Conflict)").
        const QString reason = BoardReplies::errorReason(reply->read(BoardReplies::MaxReasonBody + 1));
        const QString status = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        emit requestError(operation, reason.isEmpty()   ? reply->errorString()
                                     : status.isEmpty() ? reason
                                                        : QStringLiteral("%1 (%2)").arg(reason, status));
    } else if (operation == QLatin1String("list")) {
        const QByteArray body = reply->read(BoardReplies::MaxBodySize + 1);
        if (body.size() > BoardReplies::MaxBodySize)
            emit requestError(operation, tr("The media list is too large."));
        else
            emit listReady(BoardReplies::parseMediaList(body));
    } else if (operation == QLatin1String("download")) {
        if (!reply->property(ExternalConsumerProperty).toBool())
            emit downloadReady(reply->readAll(), BoardReplies::suggestedName(reply->rawHeader("Content-Disposition")));
    } else if (operation == QLatin1String("delete")) {
        emit deleteDone(true);
    } else if (operation == QLatin1String("rename")) {
        emit renameDone(true);
    } else if (operation == QLatin1String("upload")) {
        emit uploadDone(true);
    }
    reply->deleteLater();
}
