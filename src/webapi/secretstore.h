#pragma once

#include <QObject>
#include <QString>

#include <functional>

// Keeps secrets (the API session token) in the operating system's secret store through
// QtKeychain, with a process-wide copy in memory. When no secret service answers (no session
// bus, a service that does not reply in time, an error), the secret lives in memory only and
// the store is not asked again during this run. Secrets never go to the settings or the log.
class SecretStore
{
public:
    // Time a read waits for the secret service before answering from memory.
    static constexpr int ServiceTimeoutMs = 1500;

    static void write(const QString &key, const QString &value);
    static void remove(const QString &key);
    // Calls done(value) once, synchronously when the value is known in memory, otherwise after
    // the secret service answered or timed out; never after context is destroyed.
    static void read(const QString &key, QObject *context, std::function<void(const QString &)> done);

    // False once the secret service failed or when none can exist (no session bus).
    static bool serviceAvailable();
    // Tests and command-line tools may keep secrets in memory only.
    static void setServiceEnabled(bool enabled);
    // Forgets the in-memory copies (as a new process would start).
    static void resetMemory();
};
