/*
 * Keeps each secret in a process-wide in-memory table and mirrors writes and removals to
 * QtKeychain jobs under one service name while the service counts as available. Reads answer from
 * memory first; only a key not yet known in this run goes to the keychain, racing a time-out whose
 * loser is ignored. Any keychain error other than a missing entry, and any time-out, sets a sticky
 * failed flag that makes serviceAvailable false, so later calls stay in memory. Jobs are started
 * and left to run; their results only feed the failed flag and, for reads, the memory table.
 */
#include "secretstore.h"

#include <QHash>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>

#include <qt6keychain/keychain.h>

#include <memory>
#include <optional>

Q_LOGGING_CATEGORY(lcSecretStore, "orlim.webapi.secretstore", QtWarningMsg)

namespace {
const QString ServiceName = QStringLiteral("orlim-board-session");

// The single table behind every static method: enabled is the caller's switch, and failed is set
// by markFailed and never cleared here, not even by resetMemory.
struct Memory
{
    // A key maps to its value, or to nullopt once removed in this run.
    QHash<QString, std::optional<QString>> values;
    bool enabled = true;
    bool failed = false;
};

Memory &memory()
{
    static Memory m;
    return m;
}

// Logs only on the first failure, so a dead service does not repeat the message for every job; the
// flag then stays set for the rest of the process.
void markFailed(const QString &why)
{
    if (!memory().failed)
        qCInfo(lcSecretStore) << "[SecretStore] no secret service, keeping secrets in memory:" << why;
    memory().failed = true;
}
} // namespace

bool SecretStore::serviceAvailable()
{
    const Memory &m = memory();
    if (!m.enabled || m.failed)
        return false;
#if defined(Q_OS_LINUX)
    // libsecret and KWallet both need the session bus; without one a job could only fail slowly.
    if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS"))
        return false;
#endif
    return true;
}

void SecretStore::setServiceEnabled(bool enabled)
{
    memory().enabled = enabled;
}

void SecretStore::resetMemory()
{
    memory().values.clear();
}

void SecretStore::write(const QString &key, const QString &value)
{
    // Memory is updated before the service check, so a later read sees the value at once even when
    // the keychain write fails or never runs.
    memory().values.insert(key, value);
    if (!serviceAvailable())
        return;
    auto *job = new QKeychain::WritePasswordJob(ServiceName);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    QObject::connect(job, &QKeychain::Job::finished, job, [](QKeychain::Job *j) {
        if (j->error() != QKeychain::NoError)
            markFailed(j->errorString());
    });
    job->start();
}

void SecretStore::remove(const QString &key)
{
    // The removal is recorded as nullopt instead of being erased, so read answers empty without
    // asking the keychain, which may still hold the old value.
    memory().values.insert(key, std::nullopt);
    if (!serviceAvailable())
        return;
    auto *job = new QKeychain::DeletePasswordJob(ServiceName);
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job, [](QKeychain::Job *j) {
        // EntryNotFound is not a failure here: removing a key that was never stored is normal.
        if (j->error() != QKeychain::NoError && j->error() != QKeychain::EntryNotFound)
            markFailed(j->errorString());
    });
    job->start();
}

void SecretStore::read(const QString &key, QObject *context, std::function<void(const QString &)> done)
{
    const auto known = memory().values.constFind(key);
    if (known != memory().values.constEnd()) {
        // A key removed in this run holds nullopt and so yields an empty string.
        done(known->value_or(QString()));
        return;
    }
    if (!serviceAvailable()) {
        done(QString());
        return;
    }
    // Whichever comes first, the service's answer or the time-out, answers; the other is dropped.
    auto answered = std::make_shared<bool>(false);
    // The guard lets finish skip done once context is destroyed; the time-out is bound to context
    // as well and does not fire after that.
    QPointer<QObject> guard(context);
    auto finish = [answered, guard, done](const QString &value) {
        if (*answered)
            return;
        *answered = true;
        if (guard)
            done(value);
    };
    auto *job = new QKeychain::ReadPasswordJob(ServiceName);
    job->setInsecureFallback(false);
    job->setKey(key);
    QObject::connect(job, &QKeychain::Job::finished, job, [key, finish, answered](QKeychain::Job *j) {
        QString value;
        if (j->error() == QKeychain::NoError)
            value = static_cast<QKeychain::ReadPasswordJob *>(j)->textData();
        else if (j->error() != QKeychain::EntryNotFound)
            markFailed(j->errorString());
        // Only the first answer fills memory, and never over a value written or removed while the
        // job ran; an empty result is stored as nullopt so the key is not asked again. Example:
        // write(k, "t") during the read leaves "t" in memory, and a job finishing after the
        // time-out changes nothing.
        if (!*answered && !memory().values.contains(key))
            memory().values.insert(key, value.isEmpty() ? std::optional<QString>() : std::optional<QString>(value));
        finish(value);
    });
    // The time-out marks the service failed for the whole run, so one slow answer sends every
    // later read straight to memory.
    QTimer::singleShot(ServiceTimeoutMs, context, [finish] {
        markFailed(QStringLiteral("no answer within %1 ms").arg(ServiceTimeoutMs));
        finish(QString());
    });
    job->start();
}
