/*
 * Keeps the board's accounts and bearer tokens. The constructor loads the accounts, falling back
 * to one administrator, and any unexpired tokens. login issues a random token and stores only its
 * SHA-256 hex digest, and check looks up a header's token by that same digest. Every login
 * rewrites tokens.json so tokens survive a restart; with no state folder nothing is read or
 * written and tokens live in memory only.
 */
#include "boardaccounts.h"

#include "boardcredentials.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSaveFile>

BoardAccounts::BoardAccounts(const QString &stateDir)
    : m_stateDir(stateDir)
{
    if (!m_stateDir.isEmpty()) {
        QFile file(QDir(m_stateDir).filePath(QStringLiteral("accounts.json")));
        if (file.open(QIODevice::ReadOnly)) {
            // At most 1 MiB is read; a file that is not a JSON array yields no accounts.
            const QJsonArray array = QJsonDocument::fromJson(file.read(1 << 20)).array();
            for (const QJsonValue &v : array) {
                const QJsonObject o = v.toObject();
                const Account a{o.value(QStringLiteral("email")).toString(), o.value(QStringLiteral("password")).toString(),
                                o.value(QStringLiteral("role")).toString()};
                // Entries without an email are skipped; when none remain, the factory
                // administrator below stands in.
                if (!a.email.isEmpty())
                    m_accounts.append(a);
            }
        }
    }
    if (m_accounts.isEmpty()) {
        const BoardCredentials factory = BoardCredentials::factoryDefaults();
        m_accounts.append({factory.email, factory.password, QStringLiteral("admin")});
    }
    loadTokens();
}

bool BoardAccounts::roleHasAccess(const QString &role)
{
    // Any other role, including an empty one, still authenticates but gets 403 from check.
    return role == QLatin1String("admin") || role == QLatin1String("operator");
}

QJsonObject BoardAccounts::userObject(const Account &account)
{
    return {{QStringLiteral("email"), account.email}, {QStringLiteral("role"), account.role}};
}

QByteArray BoardAccounts::digest(const QString &token)
{
    return QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex();
}

QString BoardAccounts::login(const QString &email, const QString &password, QJsonObject *user)
{
    for (const Account &a : std::as_const(m_accounts)) {
        // The email matches case-insensitively and the password exactly; the first matching
        // account wins.
        if (a.email.compare(email, Qt::CaseInsensitive) != 0 || a.password != password)
            continue;
        QByteArray raw(32, Qt::Uninitialized);
        // Fills 32 random bytes as eight 32-bit words; unpadded Base64url turns them into a
        // 43-character token.
        QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(raw.data()), raw.size() / 4);
        const QString token = QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
        // The digest is the key, stored with the account's email and role and an expiry of now
        // plus the lifetime.
        m_tokens.insert(digest(token), {a.email, a.role, QDateTime::currentMSecsSinceEpoch() + m_lifetimeMs});
        saveTokens();
        *user = userObject(a);
        return token;
    }
    return QString();
}

BoardAccounts::Check BoardAccounts::check(const QByteArray &authorization) const
{
    Check result;
    // The scheme must be exactly "Bearer " in that case, or the result stays 401. The token is
    // whatever follows those seven characters, trimmed.
    if (!authorization.startsWith("Bearer "))
        return result;
    const auto it = m_tokens.constFind(digest(QString::fromUtf8(authorization.mid(7).trimmed())));
    // A token whose expiry is now or past gives 401, like an unknown one. It stays in memory until
    // a later save skips it.
    if (it == m_tokens.constEnd() || it->expiresMs <= QDateTime::currentMSecsSinceEpoch())
        return result;
    result.user = {{QStringLiteral("email"), it->email}, {QStringLiteral("role"), it->role}};
    result.status = roleHasAccess(it->role) ? 200 : 403;
    return result;
}

void BoardAccounts::loadTokens()
{
    if (m_stateDir.isEmpty())
        return;
    QFile file(QDir(m_stateDir).filePath(QStringLiteral("tokens.json")));
    if (!file.open(QIODevice::ReadOnly))
        return;
    // Reads up to 4 MiB. Keys are the stored digests and are used as they are; expired entries are
    // dropped while loading.
    const QJsonObject all = QJsonDocument::fromJson(file.read(4 << 20)).object();
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto it = all.constBegin(); it != all.constEnd(); ++it) {
        const QJsonObject o = it.value().toObject();
        const qint64 expires = qint64(o.value(QStringLiteral("expires")).toDouble());
        if (expires > now)
            m_tokens.insert(it.key().toLatin1(), {o.value(QStringLiteral("email")).toString(),
                                                  o.value(QStringLiteral("role")).toString(), expires});
    }
}

void BoardAccounts::saveTokens() const
{
    if (m_stateDir.isEmpty())
        return;
    QJsonObject all;
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    for (auto it = m_tokens.constBegin(); it != m_tokens.constEnd(); ++it) {
        // Only unexpired tokens are written, so the file drops old entries on each login.
        if (it->expiresMs > now)
            all.insert(QString::fromLatin1(it.key()), QJsonObject{{QStringLiteral("email"), it->email},
                                                                  {QStringLiteral("role"), it->role},
                                                                  {QStringLiteral("expires"), double(it->expiresMs)}});
    }
    // QSaveFile writes to a temporary file and replaces tokens.json only on commit, so a failed
    // write leaves the old file. Access is limited to the owner.
    QSaveFile file(QDir(m_stateDir).filePath(QStringLiteral("tokens.json")));
    if (file.open(QIODevice::WriteOnly)) {
        file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        file.write(QJsonDocument(all).toJson());
        file.commit();
    }
}
