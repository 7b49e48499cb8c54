/*
 * Client of the board's media API: listing, downloading, raw-file URLs, deleting, renaming and
 * multipart uploads, all sent through the shared ApiSession. Each request passes through track,
 * which records the reply with an operation name and connects its finished signal. onReplyFinished
 * takes that name back, reports failures through requestError with the board's own reason when it
 * gives one, and turns successful bodies into the result signals. File names are handled as data:
 * uploads refuse control characters, header values are escaped, and names shown to the operator
 * are made printable.
 */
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

// Also ApiSession::NoSizeCapProperty: a body read by someone else is streamed, not capped.
const char *const MediaService::ExternalConsumerProperty = "externalConsumer";

MediaService::MediaService(ApiSession *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    qRegisterMetaType<MediaService::Entry>();
    qRegisterMetaType<QList<MediaService::Entry>>();
}

// A null reply from the session passes through unrecorded, so callers need only one null check.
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
    // An empty path leaves the parameter out instead of sending it empty.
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
    // An empty resolved URL is returned as it is, without a query.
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

namespace {
const char *const UploadNamesProperty = "uploadNames";

// Line and paragraph separators count as control characters here, since they also break a line
// when displayed.
bool isControl(QChar c)
{
    return c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator;
}
} // namespace

QString MediaService::printableName(const QString &name)
{
    QString out;
    for (const QChar c : name) {
        // For example, a line feed becomes the two characters `\n`, U+0001 becomes `\x01` and
        // U+2028 becomes `\x2028`; every other character is copied unchanged.
        if (c == QLatin1Char('\n'))
            out += QLatin1String("\\n");
        else if (c == QLatin1Char('\r'))
            out += QLatin1String("\\r");
        else if (c == QLatin1Char('\t'))
            out += QLatin1String("\\t");
        else if (isControl(c))
            out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            out += c;
    }
    return out;
}

QString MediaService::uploadNameError(const QString &localPath)
{
    // Only the last path component is checked, because only that component is sent as the part's
    // file name.
    const QString name = QFileInfo(localPath).fileName();
    for (const QChar c : name) {
        if (isControl(c))
            return QStringLiteral("file name with a control character: %1").arg(printableName(name));
    }
    return QString();
}

QByteArray MediaService::contentDisposition(const QString &fileName)
{
    QByteArray ascii;
    bool plain = true;
    for (const QChar c : fileName) {
        const char16_t u = c.unicode();
        // Anything outside printable ASCII, plus the quote and backslash that would end or escape
        // the quoted value, becomes '_'; for example, "é.jpg" gives filename="_.jpg" plus
        // filename*=UTF-8''%C3%A9.jpg.
        if (u < 0x20 || u >= 0x7f || u == '"' || u == '\\') {
            ascii += '_';
            plain = false;
        } else {
            ascii += char(u);
        }
    }
    QByteArray header = "form-data; name=\"file\"; filename=\"" + ascii + '"';
    // The extended filename* parameter carries the exact UTF-8 name only when the plain one had to
    // be altered.
    if (!plain)
        header += "; filename*=UTF-8''" + fileName.toUtf8().toPercentEncoding();
    return header;
}

QNetworkReply *MediaService::upload(const QStringList &localPaths, const QString &remoteDir)
{
    if (localPaths.isEmpty())
        return nullptr;
    // A name is data: one with a line break or another control character would change the
    // part's headers. Refused before anything is sent.
    for (const QString &path : localPaths) {
        const QString error = uploadNameError(path);
        if (!error.isEmpty()) {
            qCWarning(lcMediaService).noquote() << "[MediaService] upload refused:" << error;
            emit requestError(QStringLiteral("upload"), error);
            return nullptr;
        }
    }
    // Each QFile is created as a child of the multipart, so deleting the multipart also deletes
    // and closes them.
    auto *multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QStringList names;
    for (const QString &path : localPaths) {
        auto *file = new QFile(path, multipart);
        // A file that cannot be opened is skipped and left out of names, so the board's answer is
        // checked only against the files actually sent.
        if (!file->open(QIODevice::ReadOnly)) {
            delete file;
            continue;
        }
        QHttpPart part;
        const QString name = QFileInfo(path).fileName();
        names << name;
        part.setRawHeader("Content-Disposition", contentDisposition(name));
        part.setRawHeader("Content-Type", QByteArrayLiteral("application/octet-stream"));
        part.setBodyDevice(file);
        multipart->append(part);
    }
    QMap<QString, QVariant> query;
    if (!remoteDir.isEmpty())
        query.insert(QStringLiteral("path"), remoteDir);
    QNetworkReply *reply = m_session->postMultipart(QStringLiteral("/media/upload"), multipart, query);
    if (!reply) {
        // The session created no reply, so nothing else has taken over the multipart and it must
        // be freed here.
        delete multipart;
        return nullptr;
    }
    // Reparenting to the reply keeps the multipart and its files alive until the reply is
    // destroyed after it finishes.
    multipart->setParent(reply);
    // The names sent travel with the reply so that onReplyFinished can check them against the
    // board's answer.
    reply->setProperty(UploadNamesProperty, names);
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
        // ("the new name exists already (Conflict)"); else what the session knows of the failure.
        const QString reason = reply->isOpen() ? BoardReplies::errorReason(reply->read(BoardReplies::MaxReasonBody + 1)) : QString();
        const QString status = reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
        // For example, the reason "name exists" with the phrase "Conflict" gives "name exists
        // (Conflict)"; with no reason, the session's own error text is used.
        emit requestError(operation, reason.isEmpty()   ? ApiSession::errorText(reply)
                                     : status.isEmpty() ? reason
                                                        : QStringLiteral("%1 (%2)").arg(reason, status));
    } else if (operation == QLatin1String("list")) {
        // The one extra byte tells a body exactly at the cap apart from a larger one.
        const QByteArray body = reply->read(BoardReplies::MaxBodySize + 1);
        if (body.size() > BoardReplies::MaxBodySize)
            emit requestError(operation, tr("The media list is too large."));
        else
            emit listReady(BoardReplies::parseMediaList(body));
    } else if (operation == QLatin1String("download")) {
        // When another object consumes the body and has set this property, nothing is read here
        // and downloadReady is not emitted.
        if (!reply->property(ExternalConsumerProperty).toBool())
            emit downloadReady(reply->readAll(), BoardReplies::suggestedName(reply->rawHeader("Content-Disposition")));
    } else if (operation == QLatin1String("delete")) {
        emit deleteDone(true);
    } else if (operation == QLatin1String("rename")) {
        emit renameDone(true);
    } else if (operation == QLatin1String("upload")) {
        // A board that lists what it stored must list every file sent.
        const QStringList missing = BoardReplies::notStored(reply->read(BoardReplies::MaxBodySize + 1),
                                                            reply->property(UploadNamesProperty).toStringList());
        if (missing.isEmpty()) {
            emit uploadDone(true);
        } else {
            QStringList shown;
            for (const QString &name : missing)
                shown << printableName(name);
            emit requestError(operation, QStringLiteral("not stored by the board: %1").arg(shown.join(QLatin1String(", "))));
        }
    }
    // Deleting the reply later also frees the multipart that was reparented to it.
    reply->deleteLater();
}
