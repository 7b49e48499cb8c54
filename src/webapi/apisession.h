#pragma once

#include <QJsonObject>
#include <QLoggingCategory>
#include <QMap>
#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariant>

class QHttpMultiPart;
class QIODevice;
class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

Q_DECLARE_LOGGING_CATEGORY(lcApiSession)

// Authentication against a board's HTTP API: logs in with an e-mail address and a password,
// keeps the bearer token (in the operating system's secret store, never in the settings or the
// log), re-validates a remembered token and notices an expired session on any reply.
class ApiSession : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QUrl baseUrl READ baseUrl WRITE setBaseUrl NOTIFY baseUrlChanged)
    Q_PROPERTY(bool sessionChecked READ sessionChecked)
    Q_PROPERTY(bool isAuthenticated READ isAuthenticated)
public:
    explicit ApiSession(QObject *parent = nullptr);

    QUrl baseUrl() const { return m_baseUrl; }
    void setBaseUrl(const QUrl &url);
    bool sessionChecked() const { return m_sessionChecked; }
    bool isAuthenticated() const { return !m_token.isEmpty(); }
    QString token() const { return m_token; }
    QJsonObject user() const { return m_user; }
    QNetworkAccessManager *networkManager() const { return m_manager; }

    // Every request of this session fails when the board sends nothing for this long (no
    // progress either way); the default comes from the setting "board/http_timeout_s".
    int httpTimeoutMs() const { return m_httpTimeoutMs; }
    void setHttpTimeoutMs(int ms);
    // The HTTP status of the last login reply (0: no HTTP answer at all).
    int lastLoginStatus() const { return m_lastLoginStatus; }

    // A token expected from a trusted local source; only cleared by this class.
    void setExpectedToken(const QString &token) { m_expectedToken = token; }

    QUrl resolveUrl(const QString &path) const;
    QNetworkRequest buildRequest(const QUrl &url) const;
    // Each returns the reply the manager created (the caller releases it), or null.
    QNetworkReply *sendRequest(const QNetworkRequest &request, const QByteArray &body, const QByteArray &verb);
    QNetworkReply *get(const QString &path, const QMap<QString, QVariant> &query = {});
    QNetworkReply *postJson(const QString &path, const QJsonObject &body);
    QNetworkReply *postDevice(const QString &path, QIODevice *stream, qint64 length);
    QNetworkReply *postMultipart(const QString &path, QHttpMultiPart *body, const QMap<QString, QVariant> &query = {});
    QNetworkReply *deleteResource(const QString &path);

    void login(const QString &email, const QString &password);
    void restoreSession();
    void clearSession();

    // What the log shows instead of a token: its length and a short digest, enough to tell two
    // tokens apart, nothing to reuse.
    static QString redactToken(const QString &token);
    // "key=value&..." in key order, keys and values percent-encoded.
    static QString encodeQuery(const QMap<QString, QVariant> &query);

    // Why a reply failed, in words for the operator: the session's own reasons (no answer in
    // time, a redirect, a reply too large) before the network layer's text.
    static QString errorText(const QNetworkReply *reply);

    static const char *const RoleSettingKey;   // "session_role"
    static const char *const TokenSecretKey;   // "session_token", in the secret store
    static const char *const HttpTimeoutSettingKey;   // "board/http_timeout_s"
    static constexpr int DefaultHttpTimeoutS = 30;
    // Replies the client keeps in memory (JSON, listings) are capped at this size.
    static constexpr qint64 MaxReplySize = 32 * 1024 * 1024;
    // Set to true on a reply whose body is streamed elsewhere (a file download): no size cap.
    static const char *const NoSizeCapProperty;

public Q_SLOTS:
    void handleReply(QNetworkReply *reply);

Q_SIGNALS:
    void baseUrlChanged(QUrl url);
    void authenticatedChanged(bool authenticated);
    void sessionCheckedChanged(bool checked);
    void loginSucceeded();
    void loginFailed(QString message);
    void sessionExpired();
    void securityAlert(QString message);

private:
    void onLoginFinished(QNetworkReply *reply);
    void continueRestore(const QString &token);
    void onMeFinished(QNetworkReply *reply, quint64 generation);
    void saveSession();
    void finishCheck(bool authenticated);
    void watch(QNetworkReply *reply);

    QNetworkAccessManager *m_manager = nullptr;
    QUrl m_baseUrl;
    QString m_token;
    QString m_expectedToken;
    QJsonObject m_user;
    bool m_sessionChecked = false;
    int m_httpTimeoutMs = DefaultHttpTimeoutS * 1000;
    int m_lastLoginStatus = 0;
    // Bumped whenever the session is cleared, so that a stale check does nothing.
    quint64 m_generation = 0;
};
