#pragma once

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

// The simulated board's API accounts and bearer tokens. Accounts come from "accounts.json" in
// the state folder (an array of {"email", "password", "role"}), or default to the board's
// administrator. Tokens are random, live for a set time and are kept in "tokens.json" (by
// digest, not in the clear) so a restarted simulator still honours them.
class BoardAccounts
{
public:
    struct Account
    {
        QString email;
        QString password;
        QString role;
    };

    struct Check
    {
        int status = 401;       // 200, 401 (no or unknown or expired token) or 403 (role without access)
        QJsonObject user;
    };

    explicit BoardAccounts(const QString &stateDir = QString());

    void setTokenLifetimeMs(qint64 ms) { m_lifetimeMs = ms; }
    qint64 tokenLifetimeMs() const { return m_lifetimeMs; }
    QList<Account> accounts() const { return m_accounts; }

    // A new token for these credentials, or an empty string.
    QString login(const QString &email, const QString &password, QJsonObject *user);
    // Checks an "Authorization: Bearer <token>" header value.
    Check check(const QByteArray &authorization) const;
    static bool roleHasAccess(const QString &role);
    static QJsonObject userObject(const Account &account);

private:
    struct Issued
    {
        QString email;
        QString role;
        qint64 expiresMs = 0;
    };

    void loadTokens();
    void saveTokens() const;
    static QByteArray digest(const QString &token);

    QString m_stateDir;
    QList<Account> m_accounts;
    QHash<QByteArray, Issued> m_tokens;
    qint64 m_lifetimeMs = 3600 * 1000;
};
