#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QProcess;

// Adds an IPv4 address to a local interface without blocking the caller. On Windows it runs
// the PowerShell script (through an elevated launcher unless the user is an administrator);
// on Linux "ip address add" (through pkexec unless running as root), after a look whether the
// address is already there. Every process is a child of this object; one join at a time.
class NetworkJoinRunner : public QObject
{
    Q_OBJECT
public:
    enum Result {
        Added,           // the address was added
        AlreadyPresent,  // the interface already had it: the same success
        Failed,          // the command ran and failed; detail holds its error text
        StartFailed,     // the command could not be started as administrator
        ElevationFailed, // the elevation was refused or could not be requested
        Refused,         // interface or address not acceptable; nothing was run
    };
    Q_ENUM(Result)

    explicit NetworkJoinRunner(QObject *parent = nullptr);

    // Starts the join; false (and nothing started) while one runs.
    bool start(const QString &interfaceName, const QString &address, int prefix);
    bool isRunning() const { return m_running; }

    // Decides the administrator question instead of asking the system.
    void setAdministratorOverride(std::optional<bool> administrator) { m_adminOverride = administrator; }

    static bool succeeded(Result r) { return r == Added || r == AlreadyPresent; }

Q_SIGNALS:
    void finished(NetworkJoinRunner::Result result, const QString &detail);

private:
    bool isAdministrator() const;
    QProcess *newProcess();
    void finish(Result result, const QString &detail = QString());
#ifdef Q_OS_WIN
    void runPowerShell(const QString &interfaceName, const QString &address, int prefix);
#else
    void runLinuxCheck(const QString &interfaceName, const QString &address, int prefix);
    void runLinuxAdd(const QString &interfaceName, const QString &address, int prefix);
#endif

    bool m_running = false;
    quint64 m_generation = 0;
    std::optional<bool> m_adminOverride;
};
