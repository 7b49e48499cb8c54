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

    static const char *const RoleSettingKey;   // "session_role"
    static const char *const TokenSecretKey;   // "session_token", in the secret store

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

    QNetworkAccessManager *m_manager = nullptr;
    QUrl m_baseUrl;
    QString m_token;
    QString m_expectedToken;
    QJsonObject m_user;
    bool m_sessionChecked = false;
    // Bumped whenever the session is cleared, so that a stale check does nothing.
    quint64 m_generation = 0;
};
