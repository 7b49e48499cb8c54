/*
 * Keeps the board's login session and routes every request through a manager that hands each reply
 * to watch, which adds an idle time-out, a reply size cap and a refusal of redirects. Login stores
 * the token in the secret store and the role in the settings; restoreSession reads the token back
 * asynchronously and checks it with /api/me. A generation counter, bumped by clearSession, makes
 * answers belonging to an earlier session be dropped. handleReply turns a 401 or 403 on an
 * ordinary request made with the current token into an expired session.
 */
#include "apisession.h"

#include "secretstore.h"

#include <QCryptographicHash>
#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <utility>

Q_LOGGING_CATEGORY(lcApiSession, "orlim.webapi.session", QtInfoMsg)

const char *const ApiSession::RoleSettingKey = "session_role";
const char *const ApiSession::TokenSecretKey = "session_token";
const char *const ApiSession::HttpTimeoutSettingKey = "board/http_timeout_s";
// The same name as MediaService's external-consumer mark: a body streamed to disk is not capped.
const char *const ApiSession::NoSizeCapProperty = "externalConsumer";

namespace {
// Where earlier versions kept the token in the clear; removed wherever it is found.
const char *const LegacyTokenSettingKey = "session_token";

const QString MismatchOnLogin = QStringLiteral("[SECURITY] Token mismatch : un système inconnu tente de se substituer !");
const QString MismatchOnRestore = QStringLiteral("[SECURITY] Token stocké ≠ token généré localement");

// The reason the session itself gave a reply up, read back by errorText().
const char *const FailureProperty = "apiSessionFailure";

// Hands every reply it creates to the session, whoever asked for it, so that no request of the
// board goes without a time-out, a size cap and the refusal of redirects.
class WatchingManager : public QNetworkAccessManager
{
public:
    WatchingManager(std::function<void(QNetworkReply *)> watch, QObject *parent)
        : QNetworkAccessManager(parent)
        , m_watch(std::move(watch))
    {
        // A redirect is offered to the session first, which refuses it: no token and no
        // password ever leaves for another origin.
        setRedirectPolicy(QNetworkRequest::UserVerifiedRedirectPolicy);
    }

protected:
    QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
    {
        // The policy is set on each request too, because a request's own redirect attribute takes
        // precedence over the manager's default.
        QNetworkRequest checked(request);
        checked.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::UserVerifiedRedirectPolicy);
        QNetworkReply *reply = QNetworkAccessManager::createRequest(op, checked, data);
        // watch runs before the reply is returned, so its timer and connections exist before any
        // data flows.
        if (reply && m_watch)
            m_watch(reply);
        return reply;
    }

private:
    std::function<void(QNetworkReply *)> m_watch;
};

void giveUp(QNetworkReply *reply, const QString &why)
{
    // Only the first reason is kept: a finished reply, or one already given up on, is left alone,
    // so a later time-out cannot overwrite a size or redirect reason.
    if (reply->isFinished() || reply->property(FailureProperty).isValid())
        return;
    reply->setProperty(FailureProperty, why);
    // abort makes the reply finish with OperationCanceledError; errorText then returns the stored
    // reason instead of Qt's text.
    reply->abort();
}
} // namespace

ApiSession::ApiSession(QObject *parent)
    : QObject(parent)
    , m_manager(new WatchingManager([this](QNetworkReply *reply) { watch(reply); }, this))
{
    // Every finished reply, whoever made it, also reaches handleReply, which is where expired
    // sessions are detected.
    connect(m_manager, &QNetworkAccessManager::finished, this, &ApiSession::handleReply);
    bool ok = false;
    const double seconds = QSettings().value(QLatin1String(HttpTimeoutSettingKey), DefaultHttpTimeoutS).toDouble(&ok);
    // Non-numbers and values outside (0, one day] keep the default. For example, 0.0004 s gives 0
    // ms, which is raised to 1 ms.
    if (ok && seconds > 0 && seconds <= 24 * 3600)
        m_httpTimeoutMs = qMax(1, int(seconds * 1000));
}

void ApiSession::setHttpTimeoutMs(int ms)
{
    // Zero or negative values are ignored and the previous time-out stays.
    if (ms > 0)
        m_httpTimeoutMs = ms;
}

void ApiSession::watch(QNetworkReply *reply)
{
    // No progress either way for the time-out: the board is not answering.
    auto *idle = new QTimer(reply);
    // The timer is a child of the reply, so it is destroyed with it.
    idle->setSingleShot(true);
    idle->setInterval(m_httpTimeoutMs);
    // The value is rounded up for the message: 1500 ms reads as 2 s, and 300 ms as 1 s.
    const int seconds = qMax(1, (m_httpTimeoutMs + 999) / 1000);
    connect(idle, &QTimer::timeout, reply, [reply, seconds] {
        giveUp(reply, tr("No answer from the board within %1 s.").arg(seconds));
    });
    // Each restart pushes the deadline back by the full interval, so only idleness triggers the
    // time-out, not the total duration.
    const auto progress = [idle] { idle->start(); };
    connect(reply, &QNetworkReply::uploadProgress, idle, progress);
    connect(reply, &QNetworkReply::metaDataChanged, idle, progress);
    connect(reply, &QNetworkReply::downloadProgress, reply, [reply, idle](qint64 received, qint64) {
        idle->start();
        // Bodies marked with NoSizeCapProperty are exempt from MaxReplySize.
        if (received > MaxReplySize && !reply->property(NoSizeCapProperty).toBool())
            giveUp(reply, tr("The board's reply is larger than %1 MiB.").arg(MaxReplySize / (1024 * 1024)));
    });
    connect(reply, &QNetworkReply::finished, idle, &QTimer::stop);
    connect(reply, &QNetworkReply::redirected, reply, [reply](const QUrl &target) {
        const QUrl from = reply->url();
        // A relative or same-host target is logged as a URL without user info and query; another
        // host is logged as host and port only.
        const QString where = target.host().isEmpty() || (target.host() == from.host() && target.port() == from.port())
                                  ? target.toString(QUrl::RemoveUserInfo | QUrl::RemoveQuery)
                                  : target.host() + (target.port() > 0 ? QStringLiteral(":%1").arg(target.port()) : QString());
        qCWarning(lcApiSession).noquote() << "[ApiSession] redirect refused:" << from.path() << "to" << where;
        // Under UserVerifiedRedirectPolicy the redirect is followed only if redirectAllowed is
        // emitted, so aborting here rejects it.
        giveUp(reply, tr("The board redirected the request to %1; redirects are not followed.").arg(where));
    });
    // The timer starts at once, so a request that never shows any progress still times out.
    idle->start();
}

QString ApiSession::errorText(const QNetworkReply *reply)
{
    if (!reply)
        return QString();
    // A reason set by giveUp wins over errorString(), which would only report the cancellation.
    const QVariant failure = reply->property(FailureProperty);
    if (failure.isValid())
        return failure.toString();
    return reply->errorString();
}

QString ApiSession::redactToken(const QString &token)
{
    if (token.isEmpty())
        return QStringLiteral("<none>");
    // Only the length and the first 8 hex digits of the SHA-256 digest are logged, enough to tell
    // two tokens apart without the token itself appearing in the log.
    const QByteArray digest = QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex().left(8);
    return QStringLiteral("<redacted, %1 chars, sha256 %2…>").arg(token.size()).arg(QString::fromLatin1(digest));
}

QString ApiSession::encodeQuery(const QMap<QString, QVariant> &query)
{
    QStringList items;
    // Keys come out in QMap order, so the query is sorted by key. For example, {b: 2, a: "x y"}
    // gives "a=x%20y&b=2".
    for (auto it = query.constBegin(); it != query.constEnd(); ++it)
        items << QString::fromLatin1(QUrl::toPercentEncoding(it.key()) + '=' + QUrl::toPercentEncoding(it.value().toString()));
    return items.join(QLatin1Char('&'));
}

void ApiSession::setBaseUrl(const QUrl &url)
{
    // An equal or invalid URL changes nothing, so the session is not dropped needlessly.
    if (url == m_baseUrl || !url.isValid())
        return;
    m_baseUrl = url;
    emit baseUrlChanged(url);
    // Switching boards drops the old session, bumping the generation, before any stored token is
    // tried.
    clearSession();
    restoreSession();
}

QUrl ApiSession::resolveUrl(const QString &path) const
{
    // Without a base URL an empty QUrl is returned, and get then skips adding its query.
    if (m_baseUrl.isEmpty())
        return QUrl();
    // resolved() follows URL reference rules, so an absolute path such as /api/me replaces the
    // base's path.
    return m_baseUrl.resolved(QUrl(path));
}

QNetworkRequest ApiSession::buildRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    return request;
}

QNetworkReply *ApiSession::sendRequest(const QNetworkRequest &request, const QByteArray &body, const QByteArray &verb)
{
    if (verb == "GET")
        return m_manager->get(request);
    if (verb == "POST")
        return m_manager->post(request, body);
    if (verb == "PUT")
        return m_manager->put(request, body);
    if (verb == "DELETE")
        return m_manager->sendCustomRequest(request, verb, body);
    return nullptr;
}

QNetworkReply *ApiSession::get(const QString &path, const QMap<QString, QVariant> &query)
{
    QUrl url = resolveUrl(path);
    if (!query.isEmpty() && !url.isEmpty())
        url.setQuery(encodeQuery(query), QUrl::StrictMode);
    return sendRequest(buildRequest(url), QByteArray(), "GET");
}

QNetworkReply *ApiSession::postJson(const QString &path, const QJsonObject &body)
{
    return sendRequest(buildRequest(resolveUrl(path)), QJsonDocument(body).toJson(QJsonDocument::Indented), "POST");
}

QNetworkReply *ApiSession::postDevice(const QString &path, QIODevice *stream, qint64 length)
{
    QNetworkRequest request = buildRequest(resolveUrl(path));
    // The length must be given up front because the body is streamed unbuffered and its size
    // cannot be measured beforehand.
    request.setHeader(QNetworkRequest::ContentLengthHeader, length);
    // Stream the device as it gives data (a paced upload stays paced, a large body is not
    // copied), and report every step of it.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    request.setAttribute(QNetworkRequest::EmitAllUploadProgressSignalsAttribute, true);
    return m_manager->post(request, stream);
}

QNetworkReply *ApiSession::postMultipart(const QString &path, QHttpMultiPart *body, const QMap<QString, QVariant> &query)
{
    QUrl url = resolveUrl(path);
    if (!query.isEmpty() && !url.isEmpty())
        url.setQuery(encodeQuery(query), QUrl::StrictMode);
    // No JSON content type is set here, because QHttpMultiPart supplies its own multipart type
    // with the boundary.
    QNetworkRequest request(url);
    if (!m_token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + m_token.toUtf8());
    return m_manager->post(request, body);
}

QNetworkReply *ApiSession::deleteResource(const QString &path)
{
    return sendRequest(buildRequest(resolveUrl(path)), QByteArray(), "DELETE");
}

void ApiSession::login(const QString &email, const QString &password)
{
    const QJsonObject body{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}};
    QNetworkReply *reply = postJson(QStringLiteral("/api/login"), body);
    connect(reply, &QNetworkReply::finished, this, [this, reply] { onLoginFinished(reply); });
}

void ApiSession::onLoginFinished(QNetworkReply *reply)
{
    // deleteLater comes first, so every return below still frees the reply.
    reply->deleteLater();
    // The HTTP status is recorded before any check, failures included; it is 0 when no HTTP answer
    // came.
    m_lastLoginStatus = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() != QNetworkReply::NoError) {
        emit loginFailed(errorText(reply));
        return;
    }
    // At most 1 MiB is read. Anything that does not parse as a JSON object gives an empty object,
    // and so no token.
    const QJsonObject answer = QJsonDocument::fromJson(reply->read(1 << 20)).object();
    const QString received = answer.value(QStringLiteral("token")).toString();
    // A reply without a token is no login: every later request would go out without credentials.
    if (received.isEmpty()) {
        qCWarning(lcApiSession) << "[ApiSession] login reply without token";
        emit loginFailed(tr("The board accepted the login but sent no session token."));
        return;
    }
    m_user = answer.value(QStringLiteral("user")).toObject();
    // A differing expected token raises an alert but does not stop the login: the received token
    // is still stored.
    if (!m_expectedToken.isEmpty() && m_expectedToken != received) {
        qCCritical(lcApiSession).noquote() << MismatchOnLogin;
        emit securityAlert(MismatchOnLogin);
    }
    m_token = received;
    // saveSession runs before the signals, so listeners already find the role in the settings.
    saveSession();
    qCInfo(lcApiSession).noquote() << "[ApiSession] Token reçu:" << redactToken(m_token);
    emit authenticatedChanged(true);
    emit loginSucceeded();
}

void ApiSession::saveSession()
{
    SecretStore::write(QLatin1String(TokenSecretKey), m_token);
    QSettings settings;
    settings.remove(QLatin1String(LegacyTokenSettingKey));
    settings.setValue(QLatin1String(RoleSettingKey), m_user.value(QStringLiteral("role")).toString());
}

void ApiSession::restoreSession()
{
    // The generation is captured before the asynchronous read; a clearSession or base-URL change
    // in between makes the callback do nothing.
    const quint64 generation = m_generation;
    {
        // A token some earlier version left in the settings moves to the secret store.
        QSettings settings;
        const QString legacy = settings.value(QLatin1String(LegacyTokenSettingKey)).toString();
        if (!legacy.isEmpty()) {
            settings.remove(QLatin1String(LegacyTokenSettingKey));
            SecretStore::write(QLatin1String(TokenSecretKey), legacy);
        }
    }
    SecretStore::read(QLatin1String(TokenSecretKey), this, [this, generation](const QString &token) {
        if (generation == m_generation)
            continueRestore(token);
    });
}

void ApiSession::continueRestore(const QString &token)
{
    m_token = token;
    // With no stored token, the check finishes at once as unauthenticated, without asking the
    // board.
    if (m_token.isEmpty()) {
        m_sessionChecked = true;
        emit sessionCheckedChanged(true);
        emit authenticatedChanged(false);
        return;
    }
    qCInfo(lcApiSession).noquote() << "[ApiSession] Token trouvé:" << redactToken(m_token);
    if (!m_expectedToken.isEmpty() && m_expectedToken != m_token) {
        qCCritical(lcApiSession).noquote() << MismatchOnRestore;
        emit securityAlert(MismatchOnRestore);
    }
    QNetworkReply *reply = get(QStringLiteral("/api/me"));
    // The /api/me answer is tied to this generation, so one arriving after clearSession is
    // ignored.
    const quint64 generation = m_generation;
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation] { onMeFinished(reply, generation); });
}

void ApiSession::onMeFinished(QNetworkReply *reply, quint64 generation)
{
    reply->deleteLater();
    // The session was cleared (or moved to another board) while the check ran.
    if (generation != m_generation)
        return;
    const bool ok = reply->error() == QNetworkReply::NoError;
    // Any failure, network errors included, discards the stored token, not just a 401.
    if (!ok) {
        qCWarning(lcApiSession) << "[ApiSession] Token invalide, suppression.";
        clearSession();
    } else {
        m_user = QJsonDocument::fromJson(reply->read(1 << 20)).object().value(QStringLiteral("user")).toObject();
    }
    emit authenticatedChanged(ok);
    m_sessionChecked = true;
    emit sessionCheckedChanged(true);
}

void ApiSession::clearSession()
{
    // Bumping the generation first invalidates pending restore reads and /api/me checks.
    ++m_generation;
    QSettings settings;
    settings.remove(QLatin1String(LegacyTokenSettingKey));
    settings.remove(QLatin1String(RoleSettingKey));
    SecretStore::remove(QLatin1String(TokenSecretKey));
    m_token.clear();
    m_expectedToken.clear();
    m_user = QJsonObject();
}

void ApiSession::handleReply(QNetworkReply *reply)
{
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // Only authorization failures count; other errors leave the session alone.
    if (status != 401 && status != 403)
        return;
    const QString path = reply->url().path();
    // Login and /api/me answers are handled by their own slots, and a 401 on login means a wrong
    // password, not an expiry.
    if (path.contains(QLatin1String("/api/login")) || path.contains(QLatin1String("/api/me")))
        return;
    // The answer to a request made with an earlier token (sent before a new login) says
    // nothing about the present one.
    if (!m_token.isEmpty() && reply->request().rawHeader("Authorization") != "Bearer " + m_token.toUtf8())
        return;
    // Clearing before the signals means listeners already see an empty token.
    clearSession();
    emit sessionExpired();
    emit authenticatedChanged(false);
}
