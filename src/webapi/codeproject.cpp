/*
 * Sends requests to the board's code-project API through the shared ApiSession and turns each
 * finished reply into a signal. Every request records its reply, with an operation name, in
 * m_pending. onReplyFinished takes that name back out and dispatches on it, so the name stored at
 * sending time must match one of the names the dispatcher compares.
 */
#include "codeproject.h"

#include "apisession.h"
#include "boardreplies.h"

#include <QNetworkReply>

Q_LOGGING_CATEGORY(lcCodeProject, "orlim.webapi.codeproject", QtInfoMsg)

CodeProject::CodeProject(ApiSession *session, QObject *parent)
    : QObject(parent)
    , m_session(session)
{
    // Registration lets Node and its list travel through queued signal connections and QVariant.
    qRegisterMetaType<CodeProject::Node>();
    qRegisterMetaType<QList<CodeProject::Node>>();
}

QNetworkReply *CodeProject::tmpSave(const QString &path, QIODevice *stream, qint64 length)
{
    Q_UNUSED(path)
    if (!stream)
        return nullptr;
    QNetworkReply *reply = m_session->postDevice(QStringLiteral("/api/codeproject/tmp/save"), stream, length);
    if (!reply)
        return nullptr;
    // This entry tells onReplyFinished which request the reply answers; it is removed when the
    // reply finishes.
    m_pending.insert(reply, QStringLiteral("tmpSave"));
    connect(reply, &QNetworkReply::finished, this, &CodeProject::onReplyFinished);
    return reply;
}

void CodeProject::onReplyFinished()
{
    auto *reply = qobject_cast<QNetworkReply *>(sender());
    if (!reply)
        return;
    // take removes the entry so the hash does not grow; a reply with no entry gives an empty name,
    // which matches no success branch.
    const QString operation = m_pending.take(reply);
    if (reply->error() != QNetworkReply::NoError) {
        qCDebug(lcCodeProject) << "[CodeProject]" << operation << ApiSession::errorText(reply);
        emit requestError(operation, ApiSession::errorText(reply));
    } else if (operation == QLatin1String("tree")) {
        emit treeReady(BoardReplies::parseCodeTree(reply->read(BoardReplies::MaxBodySize)));
    } else if (operation == QLatin1String("read")) {
        emit readReady(BoardReplies::parseReadContent(reply->read(BoardReplies::MaxBodySize)));
    } else if (operation == QLatin1String("save")) {
        emit saveDone(true);
    } else if (operation == QLatin1String("create")) {
        emit createDone(true);
    } else if (operation == QLatin1String("delete")) {
        emit deleteDone(true);
    } else if (operation == QLatin1String("rename")) {
        emit renameDone(true);
    } else if (operation == QLatin1String("tmpSave")) {
        emit tmpSaveDone(true);
    } else if (operation == QLatin1String("tmpDelete")) {
        emit tmpDeleteDone(true);
    }
    // deleteLater is used rather than delete because the reply is still the sender of the signal
    // being handled.
    reply->deleteLater();
}
